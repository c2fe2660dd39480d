// The run's files: one object, owned by the run, that holds every file the run has open. The text
// layer's routines reach it by the unit numbers that the design gives them (units.h); nothing
// else keeps a file open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "textio/file_threads.h"

namespace textio {

struct Unit {
  std::string path;
  platform::Handle fd = platform::kNoHandle;
  bool console = false;
  bool owns_fd = true;
  bool kept_open = false;  // a close only writes out what is pending
  bool discards = false;   // writes go nowhere: a run that writes nothing
  // Replacement: writes go to a temporary file, which takes the place of `path` once sealed and
  // committed with the others.
  platform::Replacement replacement;
  std::unique_ptr<SyncBehind> sync_behind;
  bool replaces() const { return !replacement.target.empty(); }

  std::unique_ptr<char[]> in;
  std::size_t in_size = 0, in_pos = 0, in_end = 0;
  bool in_eof = false;
  // Bytes read from the file; of those, dropped from its cache.
  std::int64_t in_read = 0, in_dropped = 0;

  std::unique_ptr<char[]> out;
  std::size_t out_size = 0, out_len = 0;
  std::int64_t out_written = 0, out_synced = 0;  // bytes written; of those, handed to the sync
};

// A replacement written completely and made durable, waiting to be put in place with the others.
struct SealedReplacement {
  int unit;
  std::string path;
  platform::Replacement replacement;
};

class RunFiles {
 public:
  /// The text layer's routines use this object from here on, until it goes; there is one at a
  /// time.
  RunFiles();
  /// Lets go of every file as end() does, without writing out what is pending.
  ~RunFiles();
  RunFiles(const RunFiles&) = delete;
  RunFiles& operator=(const RunFiles&) = delete;

  /// At the run's end: writes out what is pending on every unit (a failed write's report goes to
  /// the standard error stream), then lets go of every file in this order: unfinished
  /// replacements are discarded, the units' handles and the folders' closed, then the handles held
  /// to the run's end (locks, replaced files), and the lock files are removed, each while still
  /// locked. Returns `code`, or the failed write's error number when `code` is 0. The object
  /// stays in use, empty.
  int end(int code);

  // The tables, for the text layer's own files (units.cpp, replacements.cpp).

  /// The open units by number; the console units are added at their first use.
  std::map<int, Unit> units;
  /// The replacements being written, by unit number: a unit number names at most one file that
  /// is read and one replacement that is written, so that a grid is written anew while its unit
  /// still reads the old one.
  std::map<int, Unit> replacements;
  /// Replacements complete and durable, waiting to be put in place together.
  std::vector<SealedReplacement> sealed;
  /// Files read through the handles they were checked and locked with, by their full paths (the
  /// handles are held in `held`).
  std::map<std::string, platform::Handle> checked_files;
  /// Folders that new files are made in by handle, by their full paths.
  std::map<std::string, platform::Handle> folders;
  /// Handles held open, and so locked, until the run ends: the run's locks, and replacements that
  /// have taken their file's place.
  std::vector<platform::Handle> held;
  /// Lock files removed at the run's end, with their handles.
  std::vector<std::pair<std::string, platform::Handle>> lock_files;
  /// The handles of replaced files, closing on threads of their own.
  BackgroundCloses closing;

 private:
  void release();
};

/// The run's files in use.
RunFiles& run_files();

}  // namespace textio

// The table of open units, shared by the text layer's own files: units.cpp (opening and closing
// units, buffered reading and writing, the console) and replacements.cpp (replacement and
// durability). Not for use outside src/textio. The threads that may touch it are listed in
// file_threads.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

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

platform::ConsoleHandles& console();

/// The open units by number; the console units are added at their first use.
std::map<int, Unit>& units();

/// Replacement files shadow their unit number for output, so that a grid can be written anew
/// while the unit still reads the old one.
std::map<int, Unit>& replacements();

/// The open unit of that number (the console's are opened at their first use); any other unit
/// that is not open ends the run.
Unit& lookup(int number);

/// The error number of the failure report for a refused open.
int open_error_number(platform::OpenFailure failure);

/// Writes out what is pending on the unit; a replacement's sync thread is handed what was written.
void flush(int number, Unit& unit);

/// At the run's end: discards every replacement not put in place, and closes the handles held to
/// the run's end (locks, folders, replaced files), waiting for those closing in the background.
void release_run_files();

}  // namespace textio

// The threads of the text layer besides the run's own: one that makes a replacement durable while
// it is written, and those that close the handles of replaced files.
//
// Which calls run off the run's thread:
// - the sync thread of a replacement calls platform::make_durable on that replacement's handle,
//   and nothing else; the run's thread only hands it more to do and waits for it (SyncBehind);
// - a closing thread calls platform::close_file on one handle that the run has let go;
// - the row pipeline's reading thread (src/run/row_pipeline.h) calls next_line on the grid's unit
//   it reads (through its line source), and the row conversions on either thread may end in a
//   failure report, which calls unit_path; both look the unit up in the run's files (run_files.h).
//   Meanwhile the run's thread opens, seals and closes no unit, so that no table of the run's files
//   changes, and reads nothing from that one.
// Everything else in the text layer (opening, closing, writing, the console, replacements, the
// run's end) runs on the run's thread only.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace textio {

// A replacement is made durable while it is written: a thread of its own syncs what has been
// written so far whenever more has come, so that the disk works while the grid is computed and the
// sync when it is complete (seal_replacement) has little left to wait for. A failed sync fails
// the run.
class SyncBehind {
 public:
  explicit SyncBehind(platform::Handle file);
  SyncBehind(const SyncBehind&) = delete;
  SyncBehind& operator=(const SyncBehind&) = delete;
  ~SyncBehind() { finish(); }

  // More has been written: it is synced once the sync under way is done.
  void written();

  // Waits for the sync under way (the seal's own sync takes what is left); false when one
  // failed.
  bool finish();

 private:
  void sync_while_written();

  platform::Handle file_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool pending_ = false;
  bool stopping_ = false;
  bool failed_ = false;
  std::thread thread_;  // last: it starts once the rest is in place
};

// Closes the handles of replaced files, each on a thread of its own: giving a file's space back
// can take the file system a while (discarding its blocks, on a disk mounted so). Waits for every
// close begun when it goes.
class BackgroundCloses {
 public:
  void close(platform::Handle file);

  // Waits for every close begun.
  void finish() { closing_.clear(); }

 private:
  std::vector<std::jthread> closing_;  // a jthread joins as it goes
};

}  // namespace textio

// The threads of the text layer besides the run's own: one that writes a replacement's blocks as
// the run fills them, one that makes them durable while it is written, and those that close the
// handles of replaced files.
//
// Which calls run off the run's thread:
// - the write thread of a replacement calls platform::write_all on that replacement's handle with
//   the blocks handed to it, and nothing else; the run's thread hands it filled blocks, takes
//   empty ones back and waits for it (WriteBehind);
// - the sync thread of a replacement calls platform::make_durable on that replacement's handle,
//   and nothing else; the write thread hands it more to do and the run's thread waits for it
//   (SyncBehind);
// - a closing thread calls platform::close_file on one handle that the run has let go;
// - the row pipeline's reading thread (src/run/row_pipeline.h) calls next_line on the grid's unit
//   it reads (through its line source), and the row conversions on either thread may end in a
//   failure report, which calls unit_path; both look the unit up in the run's files
//   (run_files.h). Meanwhile the run's thread opens, seals and closes no unit, so that no table of
//   the run's files changes, and reads nothing from that one.
// Everything else in the text layer (opening, closing, writing, the console, replacements, the
// run's end) runs on the run's thread only.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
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

// A replacement is written behind the run: while the run's thread fills one block, this thread
// writes those handed over before it, in order, and a SyncBehind makes the file durable as
// it grows. A failed write is kept, and nothing after it is written; the run's thread meets it
// when it settles, so that the failure is reported where the run would have met it writing
// itself, before anything the run shows after it: every output to another unit settles first
// (units.cpp), and so does a failure of the grid's reading (settle_writes).
class WriteBehind {
 public:
  explicit WriteBehind(platform::Handle file);
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;
  // Stops after the write under way: blocks handed over and not yet written are dropped.
  ~WriteBehind();

  // Hands over the first `length` bytes of `block` (of `size` bytes) to be written after the
  // blocks before it, and puts an empty block of `size` bytes in its place, once fewer than
  // kBlocksHanded are waiting to be written.
  void exchange(std::unique_ptr<char[]>& block, std::size_t length, std::size_t size);

  // Waits until every block handed over is written; false when a write failed.
  bool settle();

  // Settles, then waits for the sync under way (the seal's own sync takes what is left); false
  // when a write or a sync failed.
  bool finish();

 private:
  // Blocks handed over and not yet written, at most: the run's thread fills the next meanwhile.
  static constexpr std::size_t kBlocksHanded = 4;

  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t length;
  };

  void write_while_handed();

  platform::Handle file_;
  SyncBehind sync_;
  std::mutex mutex_;
  std::condition_variable wake_writer_;  // the write thread waits here for a block
  std::condition_variable written_;      // the run's thread waits here for blocks to be written
  std::deque<Block> handed_;             // to be written, in order
  std::size_t writing_ = 0;              // 1 while the write thread writes a block it took
  std::vector<std::unique_ptr<char[]>> empty_;  // written blocks, to be filled again
  std::size_t block_size_ = 0;                  // the size of the blocks handed over
  std::int64_t unsynced_ = 0;  // bytes written since the last hand-over to the sync
  bool failed_ = false;
  bool stopping_ = false;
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

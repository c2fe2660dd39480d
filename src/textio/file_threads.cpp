/*
 * One mutex guards the flags by which written() and finish() steer the sync loop, which keeps any
 * failure in failed_.
 */
#include "textio/file_threads.h"

namespace textio {

SyncBehind::SyncBehind(platform::Handle file)
    : file_(file), thread_([this] { sync_while_written(); }) {}

void SyncBehind::written() {
  {
    std::lock_guard lock(mutex_);
    pending_ = true;
  }
  wake_.notify_one();
}

bool SyncBehind::finish() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  // Read without the lock: the join has ended the thread.
  return !failed_;
}

void SyncBehind::sync_while_written() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return pending_ || stopping_; });
    if (stopping_) return;
    pending_ = false;
    // Unlocked during the sync, so written() need not wait for the disk; the next wait sees a flag
    // raised meanwhile.
    lock.unlock();
    bool synced = platform::make_durable(file_);
    lock.lock();
    failed_ = failed_ || !synced;
  }
}

void BackgroundCloses::close(platform::Handle file) {
  closing_.emplace_back([file] { platform::close_file(file); });
}

}  // namespace textio

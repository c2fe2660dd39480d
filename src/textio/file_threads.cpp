#include "textio/file_threads.h"

#include <utility>
#include <vector>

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
  return !failed_;
}

void SyncBehind::sync_while_written() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return pending_ || stopping_; });
    if (stopping_) return;
    pending_ = false;
    lock.unlock();
    bool synced = platform::make_durable(file_);
    lock.lock();
    failed_ = failed_ || !synced;
  }
}

WriteBehind::WriteBehind(platform::Handle file)
    : file_(file), sync_(file), thread_([this] { write_while_handed(); }) {}

WriteBehind::~WriteBehind() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_writer_.notify_one();
  thread_.join();
}

void WriteBehind::exchange(std::unique_ptr<char[]>& block, std::size_t length, std::size_t size) {
  std::unique_lock lock(mutex_);
  handed_.push_back({std::move(block), length});
  lock.unlock();
  wake_writer_.notify_one();
  lock.lock();
  written_.wait(lock, [&] { return handed_.size() + writing_ < kBlocksHanded; });
  if (!empty_.empty() && block_size_ == size) {
    block = std::move(empty_.back());
    empty_.pop_back();
  } else {
    block = std::make_unique_for_overwrite<char[]>(size);
  }
  block_size_ = size;
}

bool WriteBehind::settle() {
  std::unique_lock lock(mutex_);
  written_.wait(lock, [&] { return handed_.empty() && writing_ == 0; });
  return !failed_;
}

bool WriteBehind::finish() { return settle() && sync_.finish(); }

void WriteBehind::write_while_handed() {
  // More is handed to the sync after every 8 MiB written.
  constexpr std::int64_t kSyncStep = std::int64_t{8} << 20;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_writer_.wait(lock, [&] { return !handed_.empty() || stopping_; });
    if (stopping_) return;
    Block block = std::move(handed_.front());
    handed_.pop_front();
    if (!failed_) {  // after a failed write, nothing more is written
      writing_ = 1;
      lock.unlock();
      bool written = platform::write_all(file_, block.bytes.get(), block.length);
      lock.lock();
      writing_ = 0;
      failed_ = !written;
      unsynced_ += static_cast<std::int64_t>(block.length);
      if (written && unsynced_ >= kSyncStep) {
        sync_.written();
        unsynced_ = 0;
      }
    }
    empty_.push_back(std::move(block.bytes));
    written_.notify_one();
  }
}

void BackgroundCloses::close(platform::Handle file) {
  closing_.emplace_back([file] { platform::close_file(file); });
}

}  // namespace textio

// The rows of a grid body, read and converted ahead on a second thread while the run's thread
// works on the rows before them. Rows, and a failure met while reading one, come out in file
// order, exactly as the run would meet them reading row by row itself.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "grid/grid.h"
#include "run/stores.h"

namespace run {

/// Whether grid bodies are read on a thread of their own: yes, unless the environment variable
/// TARVELIN_THREADS is 1 (the one-thread reference path, which the tests compare against).
bool read_ahead();

template <class T>
class RowPipeline {
 public:
  /// Reads the body rows of the grid on `unit`, whose header has just been read, top row first.
  RowPipeline(int unit, const grid::GridHeader& header) : unit_(unit), header_(header) {
    for (std::int64_t n = 0; n < kSlots; ++n) {
      slots_.push_back({Row<T>(count_of(header.ncols), unit), {}});
    }
    if (read_ahead() && header.nrows > 0) reader_ = std::thread([this] { read_rows(); });
  }

  RowPipeline(const RowPipeline&) = delete;
  RowPipeline& operator=(const RowPipeline&) = delete;

  // A run that ends early (a failed write) stops the reader before the rows go.
  ~RowPipeline() {
    if (!reader_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    room_.notify_one();
    reader_.join();
  }

  /// The next row in file order, valid until the following call. A failure of its reading ends
  /// the run here, as it would have without the second thread.
  std::span<T> next() {
    Slot& slot = slots_[static_cast<std::size_t>(taken_ % kSlots)];
    if (!reader_.joinable()) {
      read(taken_, slot);
    } else {
      std::unique_lock lock(mutex_);
      if (taken_ > 0) ++free_;  // the row handed out before is done with
      if (reader_waits_ && filled_ - free_ <= kSlots / 2) room_.notify_one();
      run_waits_ = true;
      row_read_.wait(lock, [&] { return filled_ > taken_; });
      run_waits_ = false;
      if (slot.failure) std::rethrow_exception(slot.failure);
    }
    ++taken_;
    return slot.values.values();
  }

 private:
  // Enough rows in hand for the reader to run ahead of the writer without waiting on every row.
  static constexpr std::int64_t kSlots = 8;

  struct Slot {
    Row<T> values;
    std::exception_ptr failure;
  };

  // The row that is the `taken`-th in the file.
  void read(std::int64_t taken, Slot& slot) {
    grid::read_row(unit_, header_, header_.nrows - 1 - taken, slot.values.values());
  }

  void read_rows() {
    for (std::int64_t row = 0; row < header_.nrows; ++row) {
      {
        std::unique_lock lock(mutex_);
        // A slot is free once the run is done with the row it held, kSlots rows before.
        reader_waits_ = true;
        room_.wait(lock, [&] { return stopping_ || row < free_ + kSlots; });
        reader_waits_ = false;
        if (stopping_) return;
      }
      Slot& slot = slots_[static_cast<std::size_t>(row % kSlots)];
      bool failed = false;
      try {
        read(row, slot);
      } catch (...) {
        slot.failure = std::current_exception();
        failed = true;
      }
      {
        std::lock_guard lock(mutex_);
        ++filled_;
        // Each side wakes the other only when it waits, and then with half of the slots to go
        // on with, so that the two threads do not take turns row by row.
        bool last = failed || filled_ == header_.nrows;
        if (run_waits_ && (last || filled_ - taken_ >= kSlots / 2)) row_read_.notify_one();
      }
      if (failed) return;
    }
  }

  int unit_;
  grid::GridHeader header_;
  std::vector<Slot> slots_;
  std::int64_t taken_ = 0;  // rows handed out; the run's thread only

  std::mutex mutex_;
  std::condition_variable row_read_;  // the run's thread waits here for the next row
  std::condition_variable room_;      // the reader waits here for a free slot
  bool run_waits_ = false;
  bool reader_waits_ = false;
  std::int64_t filled_ = 0;  // rows read
  std::int64_t free_ = 0;    // rows done with by the run's thread
  bool stopping_ = false;
  std::thread reader_;
};

}  // namespace run

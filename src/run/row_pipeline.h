// The rows of a grid body, converted on two threads while the run's thread works on the rows
// before them. Rows, and a failure met while reading one, come out in file order, exactly as the
// run would meet them reading row by row itself.
//
// A second thread takes each row's lines from the unit: as many lines as the top row took, which
// is how grids are written. Either thread then converts a row from its lines. The run's thread
// checks, in file order, that each row took exactly its lines; the first that did not (a grid
// whose rows take different numbers of lines) and every row after it are read again from the
// lines as they come, on the run's thread alone, so that any grid reads as on one thread.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "grid/grid.h"
#include "run/stores.h"
#include "textio/units.h"

namespace run {

/// Whether grid bodies are read on a thread of their own: yes, unless the environment variable
/// TARVELIN_THREADS is 1 (the one-thread reference path, which the tests compare against).
bool read_ahead();

template <class T>
class RowPipeline {
 public:
  /// Reads the body rows of the grid on `unit`, whose header has just been read, top row first.
  /// The rows it holds at once, with `other_rows` rows of as many values that the caller holds
  /// beside them, must fit the memory share of a store.
  RowPipeline(int unit, const grid::GridHeader& header, std::size_t other_rows = 0)
      : unit_(unit),
        header_(header),
        threaded_(read_ahead() && header.nrows > 0),
        on_one_thread_(!threaded_) {
    std::size_t columns = count_of(header.ncols);
    require_share((static_cast<std::size_t>(kSlots) + other_rows) * columns * sizeof(T), unit);
    for (std::int64_t n = 0; n < kSlots; ++n) slots_.emplace_back(columns, unit);
    if (threaded_) reader_ = std::thread([this] { take_lines(); });
  }

  RowPipeline(const RowPipeline&) = delete;
  RowPipeline& operator=(const RowPipeline&) = delete;

  // A run that ends early (a failed write) stops the reader before the rows go.
  ~RowPipeline() { stop_reader(); }

  /// The next row in file order, valid until the following call. A failure of its reading ends
  /// the run here, as it would have without the second thread.
  std::span<T> next() {
    std::int64_t row = taken_++;
    Slot& slot = slot_of(row);
    if (!on_one_thread_ && !converted_by_both(row)) read_on_one_thread_from(row);
    if (on_one_thread_) read_on_one_thread(slot);
    return slot.values.values();
  }

 private:
  // Rows in hand at once: enough for both threads to convert while the run's thread writes.
  static constexpr std::int64_t kSlots = 8;

  enum class Stage { kLines, kConverting, kConverted };
  struct Slot {
    Slot(std::size_t columns, int unit) : values(columns, unit) {}
    Row<T> values;
    std::string lines;     // the row's lines as taken from the unit, each ended by a line feed
    std::int64_t row = 0;  // in file order, from 0
    Stage stage = Stage::kLines;
    std::ptrdiff_t took = -1;  // the length of the lines the row took; -1: it needs more
    std::exception_ptr failure;
  };

  Slot& slot_of(std::int64_t row) { return slots_[static_cast<std::size_t>(row % kSlots)]; }

  // The row's index counted from 0 at the bottom, from its place in file order.
  std::int64_t from_bottom(std::int64_t in_file) const { return header_.nrows - 1 - in_file; }

  void convert(Slot& slot) {
    try {
      slot.took = grid::read_row_part(unit_, header_, from_bottom(slot.row), slot.lines,
                                      slot.values.values());
    } catch (...) {
      slot.failure = std::current_exception();
    }
  }

  // Claims the oldest row whose lines wait for converting, converts it and hands it over; false
  // when there is none. Called with the lock held, which it lets go while converting.
  bool convert_next(std::unique_lock<std::mutex>& lock) {
    if (unclaimed_ == split_) return false;
    Slot& slot = slot_of(unclaimed_++);
    slot.stage = Stage::kConverting;
    lock.unlock();
    convert(slot);
    lock.lock();
    slot.stage = Stage::kConverted;
    if (run_waits_) row_ready_.notify_one();
    return true;
  }

  // True when `row` was converted from the lines taken for it, and took exactly those; a failure
  // met in it ends the run here. False when it is to be read again on one thread.
  bool converted_by_both(std::int64_t row) {
    Slot& slot = slot_of(row);
    std::unique_lock lock(mutex_);
    if (row > 0) {
      ++done_;  // the row handed out before is done with: its slot takes new lines
      if (reader_waits_) room_.notify_one();
    }
    while (!(row < split_ && slot.stage == Stage::kConverted)) {
      if (convert_next(lock)) continue;
      if (row >= split_ && all_split_) return false;  // lines ended, or failed, before this row
      run_waits_ = true;
      row_ready_.wait(lock);
      run_waits_ = false;
    }
    if (slot.failure) std::rethrow_exception(slot.failure);
    return slot.took == static_cast<std::ptrdiff_t>(slot.lines.size());
  }

  // The reader's part: takes each row's lines from the unit, and converts rows while every slot
  // holds lines.
  void take_lines() {
    bool more = take_top_row();
    std::unique_lock lock(mutex_);
    slot_of(0).stage = Stage::kConverted;
    split_ = unclaimed_ = 1;
    all_split_ = !more;
    if (run_waits_) row_ready_.notify_one();
    for (;;) {
      if (stopping_) return;
      if (!all_split_ && split_ < done_ + kSlots) {
        Slot& slot = slot_of(split_);
        slot.row = split_;
        lock.unlock();
        bool whole = take_row_lines(slot);
        lock.lock();
        if (!slot.lines.empty() && !failed_taking_) ++split_;
        all_split_ = !whole || split_ == header_.nrows;
        if (run_waits_) row_ready_.notify_one();
        continue;
      }
      if (convert_next(lock)) continue;
      reader_waits_ = true;
      room_.wait(lock);
      reader_waits_ = false;
    }
  }

  // Takes and converts the top row into the first slot; how many lines it takes is how many
  // every row is given. It is given one line, then twice as many each time until it is complete.
  // False when no further row is to be taken.
  bool take_top_row() {
    Slot& slot = slot_of(0);
    std::string& lines = slot.lines;
    lines = header_.first_row;  // the line the header read, with its line feed
    std::int64_t taken = lines.empty() ? 0 : 1;
    bool whole = true;
    for (std::int64_t wanted = 1;; wanted *= 2) {
      whole = append_lines(lines, wanted - taken);
      taken = wanted;
      if (failed_taking_) break;
      convert(slot);
      if (slot.took >= 0 || slot.failure || !whole) break;
    }
    if (slot.took < 0 || slot.failure) return false;
    auto took = static_cast<std::size_t>(slot.took);
    lines_per_row_ = std::count(lines.begin(), lines.begin() + slot.took, '\n');
    rest_.assign(lines, took);
    lines.resize(took);
    return whole && header_.nrows > 1;
  }

  // Takes the next row's lines into the slot: those left over from the top row first. False when
  // the unit ended, or failed, before all were taken.
  bool take_row_lines(Slot& slot) {
    slot.lines.clear();
    slot.stage = Stage::kLines;
    slot.took = -1;
    slot.failure = nullptr;
    std::int64_t wanted = lines_per_row_;
    for (; wanted > 0 && !rest_.empty(); --wanted) {  // each of its lines ends with a feed
      std::size_t length = rest_.find('\n') + 1;
      slot.lines.append(rest_, 0, length);
      rest_.erase(0, length);
    }
    return append_lines(slot.lines, wanted);
  }

  // Appends up to `count` lines of the unit, each with a line feed. False when the unit ended
  // first, or failed: then the lines appended so far are kept aside for the reading on one
  // thread, and the failure to be met where the lines run out.
  bool append_lines(std::string& lines, std::int64_t count) {
    try {
      std::string_view line;
      for (; count > 0; --count) {
        if (!textio::next_line(unit_, line)) return false;
        lines.append(line);
        lines += '\n';
      }
      return true;
    } catch (...) {
      taking_failure_ = std::current_exception();
      failed_taking_ = true;
      rest_.insert(0, lines);  // what came before it, in file order
      lines.clear();
      return false;
    }
  }

  void stop_reader() {
    if (!reader_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    room_.notify_one();
    reader_.join();
  }

  // From `row` on, rows are read on the run's thread alone, from the lines the reader took from
  // its start on, then from the unit (or, when taking lines failed, up to that failure).
  void read_on_one_thread_from(std::int64_t row) {
    stop_reader();
    for (std::int64_t later = row; later < split_; ++later) pending_lines_ += slot_of(later).lines;
    pending_lines_ += rest_;
    pending_ = pending_lines_;
    on_one_thread_ = true;
  }

  void read_on_one_thread(Slot& slot) {
    std::int64_t row = from_bottom(taken_ - 1);
    if (threaded_) {
      if (failed_taking_) {
        std::ptrdiff_t took =
            grid::read_row_part(unit_, header_, row, pending_, slot.values.values());
        if (took < 0) std::rethrow_exception(taking_failure_);
        pending_.remove_prefix(static_cast<std::size_t>(took));
      } else {
        grid::read_row(unit_, header_, row, pending_, slot.values.values());
      }
    } else {
      grid::read_row(unit_, header_, row, slot.values.values());
    }
  }

  int unit_;
  grid::GridHeader header_;
  const bool threaded_;
  bool on_one_thread_;  // rows are read on the run's thread alone, now
  std::vector<Slot> slots_;
  std::int64_t taken_ = 0;     // rows handed out; the run's thread only
  std::string pending_lines_;  // on one thread after the reader stopped: lines not yet read
  std::string_view pending_;

  // The reader's own while it runs; the run's thread reads them once it has stopped.
  std::int64_t lines_per_row_ = 0;
  std::string rest_;  // lines taken from the unit beyond those of the rows split
  bool failed_taking_ = false;
  std::exception_ptr taking_failure_;

  std::mutex mutex_;
  std::condition_variable row_ready_;  // the run's thread waits here for its row
  std::condition_variable room_;       // the reader waits here for a free slot or a row
  bool run_waits_ = false;
  bool reader_waits_ = false;
  std::int64_t split_ = 0;      // rows whose lines are taken
  std::int64_t unclaimed_ = 0;  // the first of those that no thread converts or converted
  std::int64_t done_ = 0;       // rows done with by the run's thread
  bool all_split_ = false;      // no further row's lines will be taken
  bool stopping_ = false;
  std::thread reader_;
};

}  // namespace run

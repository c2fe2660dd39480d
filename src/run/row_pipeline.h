// The rows of a grid body, converted on threads of their own while the run's thread works on the
// rows before them. Rows, and a failure met while reading one, come out in file order, exactly as
// the run would meet them reading row by row itself.
//
// A reading thread takes each row's lines from the line source into a slot of a ring
// (slot_ring.h): as many lines as the top row took, which is how grids are written. Any thread,
// the helpers started for the grid among them, then converts a row from its lines, and finishes
// it with the caller's work (a level grid's rows are lowered and formatted so). The run's thread
// checks, in file order, that each row took exactly its lines; the first that did not (a grid whose
// rows take different numbers of lines) and every row after it are read again from the lines as
// they come, and finished, on the run's thread alone, so that any grid reads as on one thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "grid/grid.h"
#include "run/line_source.h"
#include "run/slot_ring.h"
#include "run/stores.h"

namespace run {

/// The threads that work on a grid body, the run's own among them: the whole number that the
/// environment variable TARVELIN_THREADS gives (1: the one-thread reference path, which the tests
/// compare against), up to `kMostThreads`; by default one for each processor the process may run
/// on, at least 2 and at most `kDefaultThreads`.
inline constexpr int kMostThreads = 64;
inline constexpr int kDefaultThreads = 4;
int pipeline_threads();

/// What is done to each row once it is read, by whichever thread read it, into a result of its
/// own that the row's slot keeps: nothing, by default.
template <class T>
struct NoFinish {
  struct Result {};
  static constexpr std::size_t kBytesPerValue = 0;  // the result's memory, for the share check
  Result make() const { return {}; }
  void operator()(std::int64_t /*row*/, std::span<const T> /*values*/, Result& /*result*/) const {}
};

template <class T, class Finish = NoFinish<T>>
class RowPipeline {
 public:
  /// Reads the body rows of the grid on `unit`, whose header has just been read, top row first:
  /// with `threads` above 1, from `lines` on a reading thread and `threads` - 2 helpers; with 1,
  /// straight from the unit on the run's thread. Each row is finished with `finish` on the thread
  /// that read it. The rows it holds at once, with what they were finished into, must fit the
  /// memory share of a store.
  RowPipeline(LineSource& lines, int unit, const grid::GridHeader& header, Finish finish = {},
              int threads = pipeline_threads())
      : lines_(lines),
        unit_(unit),
        header_(header),
        finish_(std::move(finish)),
        threaded_(threads > 1 && header.nrows > 0),
        on_one_thread_(!threaded_),
        ring_(make_slots(threads)) {
    if (!threaded_) return;
    helpers_.reserve(static_cast<std::size_t>(std::max(0, threads - 2)));  // before any thread
    reader_ = std::thread([this] { take_and_convert(); });
    start_helpers(threads - 2);
  }

  RowPipeline(const RowPipeline&) = delete;
  RowPipeline& operator=(const RowPipeline&) = delete;

  // A run that ends early (a failed write) stops the reader and the helpers before the rows go.
  ~RowPipeline() { stop_threads(); }

  /// The next row in file order, valid until the following call. A failure of its reading ends
  /// the run here, as it would have without the second thread.
  std::span<T> next() {
    std::int64_t row = taken_++;
    if (!on_one_thread_) {
      if (row > 0) ring_.release();  // the row handed out before is done with
      if (!converted_ahead(row)) read_on_one_thread_from(row);
    }
    Slot& slot = ring_.slot(row);
    if (on_one_thread_) read_on_one_thread(slot);
    if (!slot.finished) finish_(row, slot.values.values(), slot.result);
    return slot.values.values();
  }

  /// What the finishing made of the row that `next` returned last.
  typename Finish::Result& result() { return ring_.slot(taken_ - 1).result; }

 private:
  // Rows in hand at once: enough for every thread to convert while the run's thread writes, and
  // fewer when rows are long, so that the ring's values stay within a few megabytes.
  static constexpr std::size_t kSlotsPerThread = 4;
  static constexpr std::size_t kFewestMostSlots = 16;  // the most, with few threads
  static constexpr std::size_t kFewestSlots = 4;
  static constexpr std::size_t kRingBytes = std::size_t{16} << 20;

  struct Slot {
    Slot(std::size_t columns, int unit, typename Finish::Result made)
        : values(columns, unit), result(std::move(made)) {}
    Row<T> values;
    typename Finish::Result result;
    bool finished = false;         // the result is that of the row's values
    std::string lines;             // the row's lines as taken, each ended by a line feed
    std::int64_t line_count = -1;  // how many, or -1 when the source ended before them
    std::int64_t row = 0;          // in file order, from 0
    std::ptrdiff_t took = -1;      // the length of the lines the row took; -1: it needs more
    std::exception_ptr failure;
  };
  using Filling = typename SlotRing<Slot>::Filling;

  std::vector<Slot> make_slots(int threads) const {
    std::size_t columns = count_of(header_.ncols);
    std::size_t row_bytes =
        std::max<std::size_t>(1, columns * (sizeof(T) + Finish::kBytesPerValue));
    std::size_t most =
        std::max(kFewestMostSlots, kSlotsPerThread * static_cast<std::size_t>(threads));
    std::size_t slots = threaded_ ? std::clamp(kRingBytes / row_bytes, kFewestSlots, most) : 1;
    require_share(slots * row_bytes, unit_);
    std::vector<Slot> made;
    made.reserve(slots);
    for (std::size_t n = 0; n < slots; ++n) made.emplace_back(columns, unit_, finish_.make());
    return made;
  }

  // The row's index counted from 0 at the bottom, from its place in file order.
  std::int64_t from_bottom(std::int64_t in_file) const { return header_.nrows - 1 - in_file; }

  // Converts the row from its lines, and finishes it when it took exactly those.
  void convert(Slot& slot) {
    slot.finished = false;
    try {
      slot.took = grid::read_row_part(unit_, header_, from_bottom(slot.row),
                                      {slot.lines, slot.line_count}, slot.values.values());
    } catch (...) {
      slot.failure = std::current_exception();
      return;
    }
    if (slot.took == static_cast<std::ptrdiff_t>(slot.lines.size())) {
      finish_(slot.row, slot.values.values(), slot.result);
      slot.finished = true;
    }
  }

  // True when `row` was converted from the lines taken for it, and took exactly those; a failure
  // met in it ends the run here. False when it is to be read again on one thread.
  bool converted_ahead(std::int64_t row) {
    if (!ring_.take(row, [this](Slot& slot) { convert(slot); })) return false;
    Slot& slot = ring_.slot(row);
    if (slot.failure) std::rethrow_exception(slot.failure);
    return slot.took == static_cast<std::ptrdiff_t>(slot.lines.size());
  }

  // The reader's thread: the top row, then the lines of each row after it into the ring.
  void take_and_convert() {
    ring_.fill_all(
        [this](Slot& slot, std::int64_t row) {
          slot.row = row;
          return row == 0 ? take_top_row(slot) : take_row_lines(slot);
        },
        [this](Slot& slot) { convert(slot); });
  }

  // Takes and converts the top row; how many lines it takes is how many every row is given. It
  // is given one line, then twice as many each time until it is complete.
  Filling take_top_row(Slot& slot) {
    std::string& lines = slot.lines;
    lines = header_.first_row;  // the line the header read, with its line feed
    std::int64_t taken = lines.empty() ? 0 : 1;
    bool whole = true;
    for (std::int64_t wanted = 1;; wanted *= 2) {
      whole = append_lines(lines, wanted - taken);
      taken = wanted;
      if (failed_taking_) return set_aside(lines);
      slot.line_count = whole ? taken : -1;
      convert(slot);
      if (slot.took >= 0 || slot.failure || !whole) break;
    }
    if (slot.took < 0 || slot.failure) return {true, true, false};
    auto took = static_cast<std::size_t>(slot.took);
    lines_per_row_ = std::count(lines.begin(), lines.begin() + slot.took, '\n');
    rest_.assign(lines, took);
    lines.resize(took);
    slot.line_count = lines_per_row_;
    return {true, true, whole && header_.nrows > 1};
  }

  // Takes the next row's lines into its slot: those left over from the top row first.
  Filling take_row_lines(Slot& slot) {
    slot.lines.clear();
    slot.took = -1;
    slot.failure = nullptr;
    std::int64_t wanted = lines_per_row_;
    for (; wanted > 0 && !rest_.empty(); --wanted) {  // each of its lines ends with a feed
      std::size_t length = rest_.find('\n') + 1;
      slot.lines.append(rest_, 0, length);
      rest_.erase(0, length);
    }
    bool whole = append_lines(slot.lines, wanted);
    if (failed_taking_) return set_aside(slot.lines);
    slot.line_count = whole ? lines_per_row_ : -1;
    // A row whose lines ended early is converted all the same: it needs more, and is read again.
    return {whole || !slot.lines.empty(), false, whole && slot.row + 1 < header_.nrows};
  }

  // Taking a row's lines failed: the lines taken for it are kept aside for the reading on one
  // thread, which meets the failure where they run out.
  Filling set_aside(std::string& lines) {
    rest_.insert(0, lines);  // what came before them, in file order
    lines.clear();
    return {false, false, false};
  }

  // Appends up to `count` lines of the source, each with a line feed. False when the source
  // ended first, or failed: its failure is kept, to be met where the lines run out.
  bool append_lines(std::string& lines, std::int64_t count) {
    try {
      std::string_view line;
      for (; count > 0; --count) {
        if (!lines_.next_line(line)) return false;
        lines.append(line);
        lines += '\n';
      }
      return true;
    } catch (...) {
      taking_failure_ = std::current_exception();
      failed_taking_ = true;
      return false;
    }
  }

  // Helpers that cannot be started are done without: the others do their work. Their room is
  // reserved, so that only a thread's start can fail here, while the reader runs.
  void start_helpers(int count) {
    for (int n = 0; n < count; ++n) {
      try {
        helpers_.emplace_back([this] { ring_.help([this](Slot& slot) { convert(slot); }); });
      } catch (const std::system_error&) {
        return;
      }
    }
  }

  // Stops the reading thread and the helpers, and waits for them.
  void stop_threads() {
    if (!reader_.joinable()) return;
    ring_.stop();
    reader_.join();
    for (std::thread& helper : helpers_) helper.join();
    helpers_.clear();
  }

  // From `row` on, rows are read on the run's thread alone: from the lines the reader took from
  // its start on, then from the source (or, when taking lines failed, up to that failure).
  void read_on_one_thread_from(std::int64_t row) {
    stop_threads();
    for (std::int64_t later = row, filled = ring_.filled(); later < filled; ++later) {
      pending_ += ring_.slot(later).lines;
    }
    pending_ += rest_;
    on_one_thread_ = true;
  }

  void read_on_one_thread(Slot& slot) {
    slot.finished = false;
    std::int64_t row = from_bottom(taken_ - 1);
    if (!threaded_) {
      grid::read_row(unit_, header_, row, slot.values.values());
      return;
    }
    // The row's lines are those pending, and as many more as it needs: as many again as are
    // pending each time, so that a long row is converted a few times only.
    for (;;) {
      std::ptrdiff_t took = grid::read_row_part(
          unit_, header_, row, {std::string_view(pending_).substr(read_)}, slot.values.values());
      if (took >= 0) {
        read_ += static_cast<std::size_t>(took);
        return;
      }
      if (failed_taking_) std::rethrow_exception(taking_failure_);
      std::int64_t more = std::max<std::int64_t>(
          1,
          std::count(pending_.begin() + static_cast<std::ptrdiff_t>(read_), pending_.end(), '\n'));
      pending_.erase(0, read_);
      read_ = 0;
      if (!append_lines(pending_, more) && !failed_taking_) {
        // The lines end within the row: it fails as the row read from the unit itself does.
        std::string_view rest = pending_;
        grid::read_row(unit_, header_, row, rest, slot.values.values());
        pending_.erase(0, pending_.size() - rest.size());
        return;
      }
    }
  }

  LineSource& lines_;
  int unit_;
  grid::GridHeader header_;
  const Finish finish_;
  const bool threaded_;
  bool on_one_thread_;  // rows are read on the run's thread alone, now
  SlotRing<Slot> ring_;
  std::int64_t taken_ = 0;  // rows handed out; the run's thread only
  std::string pending_;     // on one thread after the reader stopped: lines not yet read ...
  std::size_t read_ = 0;    // ... from here on

  // The reader's own while it runs; the run's thread's once it has stopped.
  std::int64_t lines_per_row_ = 0;
  std::string rest_;  // lines taken from the source beyond those of the rows filled
  bool failed_taking_ = false;
  std::exception_ptr taking_failure_;
  std::thread reader_;
  std::vector<std::thread> helpers_;
};

}  // namespace run

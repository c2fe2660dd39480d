#include "run/level_grids.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <new>
#include <span>
#include <vector>

#include "run/run_log.h"
#include "textio/record_in.h"
#include "textio/record_out.h"
#include "textio/run_end.h"
#include "textio/units.h"

namespace run {
namespace {

constexpr float kClampFloor = -0.2f;
constexpr float kNoDataTolerance = 0.001f;

std::size_t count_of(std::int64_t value) { return value > 0 ? static_cast<std::size_t>(value) : 0; }

[[noreturn]] void stop_unworkable(std::string_view reason, int unit) {
  textio::stop(std::string(reason) + ", unit " + std::to_string(unit) + ", file " +
                   textio::unit_path(unit),
               textio::kErrorStopCode);
}

// The memory the run can have without pushing other processes out: the kernel's estimate of
// what is available, or all of it where there is no such estimate. Stores that fit the machine
// but not what is free would be filled until the kernel kills the run.
double usable_memory() {
  std::ifstream info("/proc/meminfo");
  std::string line;
  while (std::getline(info, line)) {
    if (line.starts_with("MemAvailable:")) return std::strtod(line.c_str() + 13, nullptr) * 1024;
  }
  return static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// Creates a store whose size has passed require_workable; the allocation may still fail.
template <class T>
std::vector<T> make_store(std::size_t size, T value, int unit) {
  try {
    return std::vector<T>(size, value);
  } catch (const std::bad_alloc&) {
    stop_unworkable("Grid too large: not enough memory for its stores", unit);
  }
}

// The level values of one grid, and what an active cell becomes.
struct Adjustment {
  float delta;
  float nodata;
  float fill;  // the whole no-data value: every output cell without a level

  // A level within the tolerance of the no-data value leaves `current`; any other is lowered by
  // the delta, not below the floor, and never raised. Both results are computed, so that the
  // choice compiles to a select rather than a branch.
  float apply(float level, float current) const {
    float lowered = std::min(level, std::max(kClampFloor, level - delta));
    return std::fabs(level - nodata) > kNoDataTolerance ? lowered : current;
  }
};

// A mark on the console at every active-cell number that is a whole multiple of the step.
class ProgressMarks {
 public:
  explicit ProgressMarks(std::int64_t step) : step_(step), due_(step) {}
  // Active cells met in any order.
  void at(std::int64_t active_number) const {
    if (active_number % step_ == 0) mark();
  }
  // The next `cells` active cells in increasing order from 1: the marks they pass.
  void advance(std::int64_t cells) {
    count_ += cells;
    for (; due_ <= count_; due_ += step_) mark();
  }

 private:
  static void mark() { textio::write_open_text(textio::kConsoleOut, "="); }

  std::int64_t step_;
  std::int64_t due_;
  std::int64_t count_ = 0;
};

bool same_geometry(const grid::GridHeader& a, const grid::GridHeader& b) {
  return a.ncols == b.ncols && a.nrows == b.nrows && a.xllcorner == b.xllcorner &&
         a.yllcorner == b.yllcorner && a.cellsize == b.cellsize;
}

void write_header(int unit, const grid::GridHeader& mask, const grid::GridHeader& level) {
  grid::SAVE_HEADGIS(unit, mask.ncols, mask.nrows, mask.xllcorner, mask.yllcorner, mask.cellsize,
                     level.whole_nodata);
}

// A level grid of the mask's geometry: each row is adjusted and written as it is read, into the
// replacement file, which takes the grid's place once complete.
void stream_level_grid(const LevelGrid& level, const grid::GridHeader& mask,
                       const ActiveCellIndex& index, const Adjustment& adjustment,
                       ProgressMarks& marks) {
  textio::open_replacement(level.unit, level.name);
  write_header(level.unit, mask, level.header);
  std::vector<float> VAL = make_store(count_of(mask.ncols), level.header.nodata, level.unit);
  std::vector<float> GXGOUT(VAL.size());
  for (std::int64_t row = mask.nrows - 1; row >= 0; --row) {
    grid::read_row(level.unit, level.header, row, std::span(VAL));
    marks.advance(index.active_in_row(row));
    ActiveCellIndex::RowFlags active = index.row_flags(row);
    // By runs of 64 columns, which mostly lie wholly inside or wholly outside the model area: a
    // run outside it is filled; in any other, every level is adjusted in a loop without flags,
    // and then the columns outside get the fill value.
    for (std::size_t first = 0; first < VAL.size(); first += 64) {
      std::size_t width = std::min<std::size_t>(64, VAL.size() - first);
      std::uint64_t columns = width == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
      std::uint64_t outside = ~active.word(first / 64) & columns;
      if (outside == columns) {
        std::fill_n(&GXGOUT[first], width, adjustment.fill);
        continue;
      }
      for (std::size_t c = first; c < first + width; ++c) {
        GXGOUT[c] = adjustment.apply(VAL[c], adjustment.fill);
      }
      for (; outside != 0; outside &= outside - 1) {
        GXGOUT[first + static_cast<std::size_t>(std::countr_zero(outside))] = adjustment.fill;
      }
    }
    textio::write_grid_row(level.unit, GXGOUT);
  }
}

// A level grid of another geometry: each of its cells lands on the mask cell that holds its
// lower-left corner; the new levels are kept by active-cell number and written afterwards.
std::vector<float> place_level_grid(const LevelGrid& level, const grid::GridHeader& mask,
                                    const ActiveCellIndex& index, const Adjustment& adjustment,
                                    const ProgressMarks& marks) {
  const grid::GridHeader& h = level.header;
  std::vector<float> GXG = make_store(static_cast<std::size_t>(index.count()), adjustment.fill, level.unit);
  std::vector<float> VAL = make_store(count_of(h.ncols), h.nodata, level.unit);
  for (std::int64_t row = h.nrows - 1; row >= 0; --row) {
    std::int64_t y = std::int64_t{h.yllcorner} + std::int64_t{h.cellsize} * row;
    grid::read_row(level.unit, h, row, std::span(VAL));
    for (std::size_t column = 0; column < VAL.size(); ++column) {
      std::int64_t x = std::int64_t{h.xllcorner} + std::int64_t{h.cellsize} * static_cast<std::int64_t>(column);
      std::int64_t cell = 0;
      bool inside = false;
      grid::RASNR2(mask.xllcorner, mask.yllcorner, mask.cellsize, mask.cellsize, mask.ncols,
                   mask.nrows, x, y, cell, inside);
      if (!inside) continue;
      std::int64_t k = index.active_number(cell);
      if (k < 1) continue;
      marks.at(k);
      float& stored = GXG[static_cast<std::size_t>(k - 1)];
      stored = adjustment.apply(VAL[column], stored);
    }
  }
  return GXG;
}

void write_placed_levels(const LevelGrid& level, const grid::GridHeader& mask,
                         const ActiveCellIndex& index, const std::vector<float>& GXG, float fill) {
  textio::open_replacement(level.unit, level.name);
  write_header(level.unit, mask, level.header);
  std::vector<float> GXGOUT(count_of(mask.ncols));
  std::size_t active_number = 0;
  for (std::int64_t row = mask.nrows - 1; row >= 0; --row) {
    ActiveCellIndex::RowFlags active = index.row_flags(row);
    for (std::size_t column = 0; column < GXGOUT.size(); ++column) {
      GXGOUT[column] = active[column] ? GXG[active_number++] : fill;
    }
    textio::write_grid_row(level.unit, GXGOUT);
  }
}

}  // namespace

void require_workable(const grid::GridHeader& header, int unit, double store_bytes) {
  if (header.cellsize < 1) stop_unworkable("Cell size must be at least 1", unit);
  if (header.ncols < 0 || header.nrows < 0) {
    stop_unworkable("Column and row counts must not be negative", unit);
  }
  if (store_bytes > usable_memory()) {
    stop_unworkable("Grid too large: its stores need more than the memory available", unit);
  }
}

ActiveCellIndex read_model_area(int unit, const grid::GridHeader& mask) {
  ActiveCellIndex index = [&] {
    try {
      return ActiveCellIndex(mask.ncols, mask.nrows);
    } catch (const std::bad_alloc&) {
      stop_unworkable("Grid too large: not enough memory for its stores", unit);
    }
  }();
  std::vector<std::int32_t> IVAL = make_store(count_of(mask.ncols), mask.whole_nodata, unit);
  for (std::int64_t row = mask.nrows - 1; row >= 0; --row) {
    std::int64_t y = std::int64_t{mask.yllcorner} + std::int64_t{mask.cellsize} * row;
    grid::read_row(unit, mask, row, std::span(IVAL));
    if (IVAL.empty()) continue;  // a grid without columns has no cells to number
    std::int64_t first_cell = 0;
    grid::RASNR(mask.xllcorner, mask.yllcorner, mask.cellsize, mask.cellsize, mask.ncols,
                mask.nrows, mask.xllcorner, y, first_cell);
    index.add_row(first_cell, IVAL, mask.whole_nodata);
  }
  return index;
}

std::int64_t progress_step(std::int64_t active_cells) {
  auto step = static_cast<std::int64_t>(std::round(static_cast<float>(active_cells) / 20.0f));
  return std::max<std::int64_t>(step, 1);
}

void rewrite_level_grid(const LevelGrid& level, const grid::GridHeader& mask,
                        const ActiveCellIndex& index, float delta, std::int64_t step,
                        int log_unit, const std::string& log_name) {
  Adjustment adjustment{delta, level.header.nodata, static_cast<float>(level.header.whole_nodata)};
  ProgressMarks marks(step);
  if (same_geometry(level.header, mask)) {
    stream_level_grid(level, mask, index, adjustment, marks);
    TIMELOG(log_unit, level.unit, log_name);
  } else {
    std::vector<float> GXG = place_level_grid(level, mask, index, adjustment, marks);
    TIMELOG(log_unit, level.unit, log_name);
    write_placed_levels(level, mask, index, GXG, adjustment.fill);
  }
  textio::commit_replacement(level.unit);
}

}  // namespace run

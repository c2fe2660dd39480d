#include "run/level_grids.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "platform/platform.h"
#include "run/row_pipeline.h"
#include "run/run_log.h"
#include "run/stores.h"
#include "textio/record_in.h"
#include "textio/record_out.h"
#include "textio/run_end.h"
#include "textio/units.h"

namespace run {
namespace {

constexpr float kClampFloor = -0.2f;
constexpr float kNoDataTolerance = 0.001f;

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
    return has_level(level) ? lowered : current;
  }
  bool has_level(float level) const { return std::fabs(level - nodata) > kNoDataTolerance; }

  // Counts an active cell that held `level` (NaN: none placed on it) and now holds `result`.
  void count(float level, float result, LevelFigures& figures) const {
    if (!has_level(level)) {  // NaN too: no level was placed on it
      ++figures.without_level;
      return;
    }
    figures.before.add(level);
    figures.after.add(result);
    if (level > kClampFloor && level - delta < kClampFloor) {
      ++figures.clamped;
    } else if (result < level) {
      ++figures.lowered;
    } else {
      ++figures.unchanged;
    }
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

// Where a level grid goes: into its replacement file, or nowhere for a check. Figures are kept
// only when asked for, so that a plain run does no work per cell for them.
struct Destination {
  bool writes;
  LevelFigures* figures;
};

void open_output(const LevelGrid& level, const grid::GridHeader& mask) {
  textio::open_replacement(level.unit, level.output);
  write_header(level.unit, mask, level.header);
}

// A level grid of the mask's geometry: each row is adjusted and written as it is read, into the
// replacement file, which takes the grid's place once complete.
void stream_level_grid(const LevelGrid& level, const LevelWork& work, const Adjustment& adjustment,
                       ProgressMarks& marks, const Destination& to) {
  const grid::GridHeader& mask = work.mask;
  if (to.writes) open_output(level, mask);
  RowPipeline<float> rows(level.unit, level.header, 1);  // the mask's geometry; and GXGOUT
  Row<float> GXGOUT(count_of(mask.ncols), level.unit);
  for (std::int64_t row = mask.nrows - 1; row >= 0; --row) {
    std::span<const float> VAL = rows.next();
    marks.advance(work.index.active_in_row(row));
    ActiveCellIndex::RowFlags active = work.index.row_flags(row);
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
      if (to.figures != nullptr) {
        for (std::uint64_t inside = ~outside & columns; inside != 0; inside &= inside - 1) {
          std::size_t c = first + static_cast<std::size_t>(std::countr_zero(inside));
          adjustment.count(VAL[c], GXGOUT[c], *to.figures);
        }
      }
      for (; outside != 0; outside &= outside - 1) {
        GXGOUT[first + static_cast<std::size_t>(std::countr_zero(outside))] = adjustment.fill;
      }
    }
    if (to.writes) textio::write_grid_row(level.unit, GXGOUT.values());
  }
}

// A level grid of another geometry: each of its cells lands on the mask cell that holds its
// lower-left corner; the new levels are kept by active-cell number and written afterwards.
std::vector<float> place_level_grid(const LevelGrid& level, const LevelWork& work,
                                    const Adjustment& adjustment, const ProgressMarks& marks,
                                    const Destination& to) {
  const grid::GridHeader& h = level.header;
  const grid::GridHeader& mask = work.mask;
  auto active_cells = static_cast<std::size_t>(work.index.count());
  std::vector<float> GXG = make_store(active_cells, adjustment.fill, level.unit);
  // The level placed last on each active cell, for the figures (NaN: none).
  std::vector<float> placed;
  if (to.figures != nullptr) placed = make_store(active_cells, std::nanf(""), level.unit);
  RowPipeline<float> rows(level.unit, h);
  for (std::int64_t row = h.nrows - 1; row >= 0; --row) {
    std::int64_t y = std::int64_t{h.yllcorner} + std::int64_t{h.cellsize} * row;
    std::span<const float> VAL = rows.next();
    for (std::size_t column = 0; column < VAL.size(); ++column) {
      std::int64_t x = std::int64_t{h.xllcorner} + std::int64_t{h.cellsize} * static_cast<std::int64_t>(column);
      std::int64_t cell = 0;
      bool inside = false;
      grid::RASNR2(mask.xllcorner, mask.yllcorner, mask.cellsize, mask.cellsize, mask.ncols,
                   mask.nrows, x, y, cell, inside);
      if (!inside) continue;
      std::int64_t k = work.index.active_number(cell);
      if (k < 1) continue;
      marks.at(k);
      auto at = static_cast<std::size_t>(k - 1);
      GXG[at] = adjustment.apply(VAL[column], GXG[at]);
      if (!placed.empty() && adjustment.has_level(VAL[column])) placed[at] = VAL[column];
    }
  }
  for (std::size_t at = 0; at < placed.size(); ++at) {
    adjustment.count(placed[at], GXG[at], *to.figures);
  }
  return GXG;
}

void write_placed_levels(const LevelGrid& level, const grid::GridHeader& mask,
                         const ActiveCellIndex& index, const std::vector<float>& GXG, float fill) {
  open_output(level, mask);
  Row<float> GXGOUT(count_of(mask.ncols), level.unit);
  std::size_t active_number = 0;
  for (std::int64_t row = mask.nrows - 1; row >= 0; --row) {
    ActiveCellIndex::RowFlags active = index.row_flags(row);
    for (std::size_t column = 0; column < GXGOUT.size(); ++column) {
      GXGOUT[column] = active[column] ? GXG[active_number++] : fill;
    }
    textio::write_grid_row(level.unit, GXGOUT.values());
  }
}

Adjustment adjustment_of(const LevelGrid& level, const LevelWork& work) {
  return {work.delta, level.header.nodata, static_cast<float>(level.header.whole_nodata)};
}

}  // namespace

void require_workable(const grid::GridHeader& header, int unit) {
  if (header.cellsize < 1) textio::stop_on_file("Cell size must be at least 1", unit);
  if (header.ncols < 0 || header.nrows < 0) {
    textio::stop_on_file("Column and row counts must not be negative", unit);
  }
}

ActiveCellIndex read_model_area(int unit, const grid::GridHeader& mask) {
  RowPipeline<std::int32_t> rows(unit, mask);
  try {
    // Every row takes at least one value and a line end: room is made for the rows the file can
    // hold, and the index grows beyond that only as rows are read.
    ActiveCellIndex index(mask.ncols, mask.nrows, textio::file_size(unit) / 2);
    for (std::int64_t row = mask.nrows - 1; row >= 0; --row) {
      std::int64_t y = std::int64_t{mask.yllcorner} + std::int64_t{mask.cellsize} * row;
      std::span<const std::int32_t> IVAL = rows.next();
      if (IVAL.empty()) continue;  // a grid without columns has no cells to number
      std::int64_t first_cell = 0;
      grid::RASNR(mask.xllcorner, mask.yllcorner, mask.cellsize, mask.cellsize, mask.ncols,
                  mask.nrows, mask.xllcorner, y, first_cell);
      index.add_row(first_cell, IVAL, mask.whole_nodata);
    }
    return index;
  } catch (const std::bad_alloc&) {
    textio::stop_on_file("Grid too large: not enough memory for its stores", unit);
  }
}

std::int64_t progress_step(std::int64_t active_cells) {
  auto step = static_cast<std::int64_t>(std::round(static_cast<float>(active_cells) / 20.0f));
  return std::max<std::int64_t>(step, 1);
}

void LevelFigures::Range::add(float value) {
  min = count == 0 ? value : std::min(min, value);
  max = count == 0 ? value : std::max(max, value);
  sum += value;
  ++count;
}

void rewrite_level_grid(const LevelGrid& level, const LevelWork& work, LevelFigures* figures) {
  Adjustment adjustment = adjustment_of(level, work);
  ProgressMarks marks(work.progress_step);
  Destination to{true, figures};
  if (same_geometry(level.header, work.mask)) {
    stream_level_grid(level, work, adjustment, marks, to);
    TIMELOG(work.log_unit, level.unit, work.log_name);
  } else {
    std::vector<float> GXG = place_level_grid(level, work, adjustment, marks, to);
    TIMELOG(work.log_unit, level.unit, work.log_name);
    write_placed_levels(level, work.mask, work.index, GXG, adjustment.fill);
  }
  textio::seal_replacement(level.unit);
}

LevelFigures check_level_grid(const LevelGrid& level, const LevelWork& work) {
  Adjustment adjustment = adjustment_of(level, work);
  ProgressMarks marks(work.progress_step);
  LevelFigures figures;
  Destination to{false, &figures};
  if (same_geometry(level.header, work.mask)) {
    stream_level_grid(level, work, adjustment, marks, to);
  } else {
    place_level_grid(level, work, adjustment, marks, to);
  }
  textio::close(level.unit);
  return figures;
}

}  // namespace run

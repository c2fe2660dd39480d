#include "run/level_grids.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "platform/platform.h"
#include "preview/preview.h"
#include "run/row_pipeline.h"
#include "run/run_log.h"
#include "run/run_units.h"
#include "run/stores.h"
#include "textio/fields.h"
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
  // NaN is never a level: for a no-data value NaN, every other value is one.
  bool has_level(float level) const {
    return !(std::fabs(level - nodata) <= kNoDataTolerance) && !std::isnan(level);
  }

  // What became of an active cell that held `level` (NaN: none placed on it) and now holds
  // `result`.
  preview::Cell outcome(float level, float result) const {
    if (!has_level(level)) return preview::Cell::kWithoutLevel;  // NaN too
    if (level > kClampFloor && level - delta < kClampFloor) return preview::Cell::kHeldAtFloor;
    return result < level ? preview::Cell::kLowered : preview::Cell::kLeftAlone;
  }

  // Counts an active cell that held `level` (NaN: none placed on it) and now holds `result`.
  void count(float level, float result, LevelFigures& figures) const {
    preview::Cell cell = outcome(level, result);
    if (cell == preview::Cell::kWithoutLevel) {
      ++figures.without_level;
      return;
    }
    figures.before.add(level);
    figures.after.add(result);
    if (cell == preview::Cell::kHeldAtFloor) {
      ++figures.clamped;
    } else if (cell == preview::Cell::kLowered) {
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
         a.yllcorner == b.yllcorner && a.dx == b.dx && a.dy == b.dy;
}

void write_header(int unit, const grid::GridHeader& mask, const grid::GridHeader& level) {
  grid::SAVE_HEADGIS(unit, mask.ncols, mask.nrows, mask.xllcorner, mask.yllcorner, mask.dx, mask.dy,
                     level.whole_nodata);
}

// What is kept of a level grid besides its new file (which a check does not write): figures and
// the map, only when asked for, so that a plain run does no work per cell for them.
struct LevelOutput {
  LevelFigures* figures;
  preview::LevelMap* map = nullptr;
};

void open_output(const LevelGrid& level, const grid::GridHeader& mask) {
  textio::open_replacement(level.unit, level.output);
  write_header(level.unit, mask, level.header);
}

// A row of a level grid of the mask's geometry, lowered and formatted on whichever thread read
// it: the new levels, and their text when they are written.
struct LoweredRow {
  Row<float> levels;
  textio::GridRowText text;
};

class Lowering {
 public:
  using Result = LoweredRow;
  // The new levels, and the text that a value takes in the common case.
  static constexpr std::size_t kBytesPerValue = sizeof(float) + textio::kRealWidth;

  Lowering(const LevelGrid& level, const LevelWork& work, const Adjustment& adjustment)
      : work_(&work), adjustment_(adjustment), unit_(level.unit) {}

  LoweredRow make() const { return {Row<float>(count_of(work_->mask.ncols), unit_), {}}; }

  // By runs of 64 columns, which mostly lie wholly inside or wholly outside the model area: a
  // run outside it is filled; in any other, every level is adjusted in a loop without flags, and
  // then the columns outside get the fill value.
  void operator()(std::int64_t from_top, std::span<const float> VAL, LoweredRow& lowered) const {
    Row<float>& GXGOUT = lowered.levels;
    ActiveCellIndex::RowFlags active = work_->index.row_flags(work_->mask.nrows - 1 - from_top);
    const float fill = adjustment_.fill;
    for (std::size_t first = 0; first < VAL.size(); first += 64) {
      std::size_t width = std::min<std::size_t>(64, VAL.size() - first);
      std::uint64_t columns = width == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
      std::uint64_t outside = ~active.word(first / 64) & columns;
      if (outside == columns) {
        std::fill_n(&GXGOUT[first], width, fill);
        continue;
      }
      for (std::size_t c = first; c < first + width; ++c) {
        GXGOUT[c] = adjustment_.apply(VAL[c], fill);
      }
      for (; outside != 0; outside &= outside - 1) {
        GXGOUT[first + static_cast<std::size_t>(std::countr_zero(outside))] = fill;
      }
    }
    if (work_->writes) lowered.text.format(GXGOUT.values());
  }

 private:
  const LevelWork* work_;
  Adjustment adjustment_;
  int unit_;
};

// A level grid of the mask's geometry: each row is lowered as it is read, and written into the
// replacement file, which takes the grid's place once complete.
void stream_level_grid(const LevelGrid& level, const LevelWork& work, const Adjustment& adjustment,
                       ProgressMarks& marks, const LevelOutput& to) {
  const grid::GridHeader& mask = work.mask;
  if (work.writes) open_output(level, mask);
  UnitLines lines(level.unit);
  RowPipeline<float, Lowering> rows(lines, level.unit, level.header,
                                    Lowering(level, work, adjustment));
  for (std::int64_t row = mask.nrows - 1; row >= 0; --row) {
    std::span<const float> VAL = rows.next();
    const LoweredRow& lowered = rows.result();
    std::span<const float> GXGOUT = lowered.levels.values();
    marks.advance(work.index.active_in_row(row));
    ActiveCellIndex::RowFlags active = work.index.row_flags(row);
    if (to.figures != nullptr) {
      for (std::size_t first = 0; first < VAL.size(); first += 64) {
        for (std::uint64_t inside = active.word(first / 64); inside != 0; inside &= inside - 1) {
          std::size_t c = first + static_cast<std::size_t>(std::countr_zero(inside));
          adjustment.count(VAL[c], GXGOUT[c], *to.figures);
        }
      }
    }
    if (to.map != nullptr) {
      std::int64_t from_top = mask.nrows - 1 - row;
      for (std::size_t c = 0; c < VAL.size(); ++c) {
        preview::Cell cell =
            active[c] ? adjustment.outcome(VAL[c], GXGOUT[c]) : preview::Cell::kOutside;
        to.map->cell(from_top, static_cast<std::int64_t>(c), cell, VAL[c], GXGOUT[c]);
      }
    }
    if (work.writes) textio::write_grid_row(level.unit, lowered.text);
  }
}

// The map of a level grid of another geometry: each active cell with the level placed on it
// last (NaN: none) and what it became.
void map_placed_levels(preview::LevelMap& map, const grid::GridHeader& mask,
                       const ActiveCellIndex& index, const Adjustment& adjustment,
                       const std::vector<float>& placed, const std::vector<float>& GXG) {
  std::size_t active_number = 0;
  for (std::int64_t row = mask.nrows - 1; row >= 0; --row) {
    ActiveCellIndex::RowFlags active = index.row_flags(row);
    for (std::int64_t column = 0; column < mask.ncols; ++column) {
      auto c = static_cast<std::size_t>(column);
      if (!active[c]) {
        map.cell(mask.nrows - 1 - row, column, preview::Cell::kOutside, 0, 0);
        continue;
      }
      float before = placed[active_number];
      float after = GXG[active_number++];
      map.cell(mask.nrows - 1 - row, column, adjustment.outcome(before, after), before, after);
    }
  }
}

// A level grid of another geometry: each of its cells lands on the mask cell that holds its
// lower-left corner; the new levels are kept by active-cell number and written afterwards.
std::vector<float> place_level_grid(const LevelGrid& level, const LevelWork& work,
                                    const Adjustment& adjustment, const ProgressMarks& marks,
                                    const LevelOutput& to) {
  const grid::GridHeader& h = level.header;
  const grid::GridHeader& mask = work.mask;
  std::optional<grid::Placing> placing = grid::placing(h, mask);
  if (!placing) {
    textio::stop_on_file("Grid header values have more digits than can be placed exactly",
                         level.unit);
  }
  const grid::Placing& p = *placing;
  auto active_cells = static_cast<std::size_t>(work.index.count());
  std::vector<float> GXG = make_store(active_cells, adjustment.fill, level.unit);
  // The level placed last on each active cell, for the figures and the map (NaN: none).
  std::vector<float> placed;
  if (to.figures != nullptr || to.map != nullptr) {
    placed = make_store(active_cells, std::nanf(""), level.unit);
  }
  // RASNR2's rule taken apart by axis, as a point's column depends on its x alone and its row on
  // its y: the column number (IXPOS) of each level column on the mask, 0 outside it. Made once
  // the first row is read, so that it takes memory only as values come.
  std::vector<std::int32_t> mask_column;
  auto place_columns = [&] {
    mask_column = make_store(count_of(h.ncols), std::int32_t{0}, level.unit);
    for (std::size_t column = 0; column < mask_column.size(); ++column) {
      grid::Wide x = p.xllcorner + p.dx * static_cast<std::int64_t>(column);
      std::int64_t cell = 0;
      bool inside = false;
      grid::RASNR2(p.mask_xllcorner, p.mask_yllcorner, p.mask_dx, p.mask_dy, mask.ncols, mask.nrows,
                   x, p.mask_yllcorner, cell, inside);
      if (inside) mask_column[column] = static_cast<std::int32_t>(cell);  // at most NX
    }
  };
  UnitLines lines(level.unit);
  RowPipeline<float> rows(lines, level.unit, h);
  for (std::int64_t row = h.nrows - 1; row >= 0; --row) {
    grid::Wide y = p.yllcorner + p.dy * row;
    std::span<const float> VAL = rows.next();
    if (row == h.nrows - 1) place_columns();
    // The cell number of the mask row's first column, NX * IYPOS + 1.
    std::int64_t first_cell = 0;
    bool inside = false;
    grid::RASNR2(p.mask_xllcorner, p.mask_yllcorner, p.mask_dx, p.mask_dy, mask.ncols, mask.nrows,
                 p.mask_xllcorner, y, first_cell, inside);
    if (!inside) continue;
    for (std::size_t column = 0; column < VAL.size(); ++column) {
      if (mask_column[column] == 0) continue;
      std::int64_t k = work.index.active_number(first_cell - 1 + mask_column[column]);
      if (k < 1) continue;
      marks.at(k);
      auto at = static_cast<std::size_t>(k - 1);
      GXG[at] = adjustment.apply(VAL[column], GXG[at]);
      if (!placed.empty() && adjustment.has_level(VAL[column])) placed[at] = VAL[column];
    }
  }
  for (std::size_t at = 0; to.figures != nullptr && at < placed.size(); ++at) {
    adjustment.count(placed[at], GXG[at], *to.figures);
  }
  if (to.map != nullptr) map_placed_levels(*to.map, work.mask, work.index, adjustment, placed, GXG);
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

// The map of what the run does to the grid, when --preview asks for one.
std::optional<preview::LevelMap> map_if_asked(const LevelWork& work) {
  if (preview::folder().empty()) return std::nullopt;
  return std::optional<preview::LevelMap>(std::in_place, work.mask.ncols, work.mask.nrows,
                                          work.delta);
}

// The level grids are units 24 to 27: the pictures carry their number, 1 to 4.
void write_map(const preview::LevelMap& map, const LevelGrid& level) {
  int number = level.unit - kLevelUnits[0] + 1;
  if (!map.write(preview::folder(), number, textio::full_path(level.name))) {
    textio::stop("tarvelin: the preview of " + textio::full_path(level.name) +
                     " could not be written to " + preview::folder(),
                 textio::kWriteError);
  }
}

}  // namespace

void require_workable(const grid::GridHeader& header, int unit) {
  for (const grid::Decimal& size : {header.dx, header.dy}) {
    if (size.units <= 0) {
      textio::stop_on_file(
          size.is_whole() ? "Cell size must be at least 1" : "Cell size must be greater than 0",
          unit);
    }
  }
  if (header.ncols < 0 || header.nrows < 0) {
    textio::stop_on_file("Column and row counts must not be negative", unit);
  }
}

ActiveCellIndex read_model_area(int unit, const grid::GridHeader& mask) {
  UnitLines lines(unit);
  RowPipeline<std::int32_t> rows(lines, unit, mask);
  grid::Placing p = *grid::placing(mask, mask);  // its reading checked that it is exact
  try {
    // Every row takes at least one value and a line end: room is made for the rows the file can
    // hold, and the index grows beyond that only as rows are read.
    ActiveCellIndex index(mask.ncols, mask.nrows, textio::file_size(unit) / 2);
    for (std::int64_t row = mask.nrows - 1; row >= 0; --row) {
      grid::Wide y = p.mask_yllcorner + p.mask_dy * row;
      std::span<const std::int32_t> IVAL = rows.next();
      if (IVAL.empty()) continue;  // a grid without columns has no cells to number
      std::int64_t first_cell = 0;
      grid::RASNR(p.mask_xllcorner, p.mask_yllcorner, p.mask_dx, p.mask_dy, mask.ncols, mask.nrows,
                  p.mask_xllcorner, y, first_cell);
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

float as_written(float level) {
  char text[64];
  std::size_t length = textio::format_fixed7(level, text);
  float written = level;  // not a number and the infinities stay as they are
  std::from_chars(text, text + length, written);
  return written;
}

void LevelFigures::Range::add(float value) {
  min = count == 0 ? value : std::min(min, value);
  max = count == 0 ? value : std::max(max, value);
  sum += value;
  ++count;
}

void lower_level_grid(const LevelGrid& level, const LevelWork& work, LevelFigures* figures) {
  Adjustment adjustment = adjustment_of(level, work);
  ProgressMarks marks(work.progress_step);
  std::optional<preview::LevelMap> map = map_if_asked(work);
  LevelOutput to{figures, map ? &*map : nullptr};
  if (same_geometry(level.header, work.mask)) {
    stream_level_grid(level, work, adjustment, marks, to);
    TIMELOG(work.log_unit, level.unit, work.log_name);
  } else {
    std::vector<float> GXG = place_level_grid(level, work, adjustment, marks, to);
    TIMELOG(work.log_unit, level.unit, work.log_name);
    if (work.writes) write_placed_levels(level, work.mask, work.index, GXG, adjustment.fill);
  }
  if (work.writes) textio::seal_replacement(level.unit);
  if (map) write_map(*map, level);
}

}  // namespace run

// The cell work of a full run: the model area read from the mask, and each level grid lowered
// inside it and written anew with the mask's geometry.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "grid/grid.h"
#include "run/active_cells.h"

namespace run {

/// Stops the run (exit code 1) before a grid is touched when its header cannot be worked with:
/// a cell size below 1 or a negative count. (A store beyond the memory available stops the run
/// when it is made.)
void require_workable(const grid::GridHeader& header, int unit);

/// Reads the mask body on `unit` and numbers its active cells.
ActiveCellIndex read_model_area(int unit, const grid::GridHeader& mask);

/// A progress step that no active-cell number reaches: no marks.
inline constexpr std::int64_t kNoProgressMarks = std::numeric_limits<std::int64_t>::max();

/// The active-cell count divided by 20 and rounded (halves away from zero); at least 1.
std::int64_t progress_step(std::int64_t active_cells);

struct LevelGrid {
  int unit;
  std::string name;         // the file as read
  std::string output;       // the file written: the same name, or one in the output folder
  grid::GridHeader header;  // as read; the file stands at its first body line
};

// What every level grid of a run shares.
struct LevelWork {
  const grid::GridHeader& mask;
  const ActiveCellIndex& index;
  float delta;
  std::int64_t progress_step;
  int log_unit;
  std::string log_name;
  bool writes;  // false: the new grids are written nowhere (a check)
};

// What the run made of a level grid over the model area: cells lowered by the delta, lowered but
// held at -0.2, left as they were, and without a level (no data, or not covered by the grid);
// the range of the levels before and after, over the cells with a level.
struct LevelFigures {
  struct Range {
    float min = 0, max = 0;
    double sum = 0;
    std::int64_t count = 0;
    void add(float value);
    double mean() const { return count > 0 ? sum / static_cast<double>(count) : 0; }
  };
  std::int64_t lowered = 0, clamped = 0, unchanged = 0, without_level = 0;
  Range before, after;
};

/// A level as a rewritten grid holds it: rounded to the seven decimals that it is written with
/// (0.26 - 0.25 is 0.00999999 as a 32-bit real, and written as 0.0100000).
float as_written(float level);

/// Reads the level grid's body, lowers its active cells by the delta (not below -0.2, never
/// raising a value) with progress marks on the console and logs it as finished. When the work
/// writes, writes the new grid with the mask's geometry, complete and durable, ready to replace
/// its output file with the others (textio::commit_replacements). Fills `figures` when it is
/// given.
void lower_level_grid(const LevelGrid& level, const LevelWork& work, LevelFigures* figures);

}  // namespace run

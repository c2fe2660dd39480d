// The cell work of a full run: the model area read from the mask, and each level grid lowered
// inside it and written anew with the mask's geometry.
#pragma once

#include <cstdint>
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

/// The active-cell count divided by 20 and rounded (halves away from zero); at least 1.
std::int64_t progress_step(std::int64_t active_cells);

struct LevelGrid {
  int unit;
  std::string name;          // the file, rewritten under this name
  grid::GridHeader header;   // as read; the file stands at its first body line
};

/// Reads the level grid's body, lowers its active cells by `delta` (not below -0.2, never
/// raising a value) with progress marks on the console, logs it as finished and replaces the
/// file by the new grid with the mask's geometry.
void rewrite_level_grid(const LevelGrid& level, const grid::GridHeader& mask,
                        const ActiveCellIndex& index, float delta, std::int64_t step,
                        int log_unit, const std::string& log_name);

}  // namespace run

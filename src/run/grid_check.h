// What a full run will read, read before it changes anything.
#pragma once

#include "steering/run_check.h"

namespace run {

/// Called after the checks of the steering file's entries, for a full run. Reads every grid's
/// header, as the run will (the stops on headers that cannot be worked with included), the mask's
/// size, which must be at least one column and one row, and the mask's body up to its first
/// active cell: a mask without one would turn every level into no-data. Then compares the room
/// of each file system with the new grids it will hold at once. The first problem refuses the run
/// in one line on the standard error stream (exit code 1), after the console dialogue of a header
/// that does not read (its report and pause), as the console shows it.
void check_grids(const steering::RunPlan& plan);

}  // namespace run

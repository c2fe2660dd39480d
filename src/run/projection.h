// The coordinate system of a grid: the `.prj` file beside it, as GIS tools write it, travels with
// the grid when its new version is written into another folder (the run plan names the copies).
#pragma once

#include "steering/run_check.h"

namespace run {

/// Copies a grid's `.prj` beside its new grid. The copy takes the place of an older one only once
/// it is complete and on the disk. A copy that fails stops the run (exit code 1, a message naming
/// both files).
void copy_projection(const steering::FileCopy& copy);

}  // namespace run

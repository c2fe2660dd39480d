// The coordinate system of a grid: the `.prj` file beside it, as GIS tools write it, travels with
// the grid when its new version is written into another folder.
#pragma once

#include <string>

namespace run {

/// Copies the `.prj` (or `.PRJ`) file beside the grid `input`, when there is one, beside the grid
/// `output`: its name with the same ending in place of the grid's extension. The copy takes the
/// place of an older one only once it is complete and on the disk. A copy that fails stops the
/// run (exit code 1, a message naming both files).
void copy_projection(const std::string& input, const std::string& output);

}  // namespace run

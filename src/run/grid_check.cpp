#include "run/grid_check.h"

#include <algorithm>
#include <string>
#include <vector>

#include "grid/grid.h"
#include "platform/platform.h"
#include "run/level_grids.h"
#include "run/row_pipeline.h"
#include "run/run_units.h"
#include "textio/run_end.h"
#include "textio/units.h"

namespace run {
namespace {

// The problem a stop or failure report names, in the words of the one-line refusal: its first
// line without the program's name and without the unit and file, which the refusal names.
std::string problem_of(const textio::RunEnd& end, int unit, const std::string& path) {
  std::string line = end.message.substr(0, end.message.find("\r\n"));
  if (line.empty()) return "Error reading heading";  // its report went to the console
  if (line.starts_with("tarvelin: ")) line.erase(0, 10);
  std::string place = ", unit " + std::to_string(unit) + ", file " + path;
  if (std::size_t at = line.find(place); at != std::string::npos) line.erase(at, place.size());
  return line;
}

bool names_console(const textio::RunEnd& end) {
  for (int console : {textio::kConsoleIn, textio::kConsoleOut}) {
    std::string place =
        ", unit " + std::to_string(console) + ", file " + textio::unit_path(console);
    if (end.message.find(place) != std::string::npos) return true;
  }
  return false;
}

bool has_active_cell(int unit, const grid::GridHeader& mask) {
  UnitLines lines(unit);
  RowPipeline<std::int32_t> rows(lines, unit, mask);
  for (std::int64_t row = 0; row < mask.nrows; ++row) {
    std::span<const std::int32_t> values = rows.next();
    if (std::ranges::any_of(values, [&](std::int32_t v) { return v != mask.whole_nodata; })) {
      return true;
    }
  }
  return false;
}

// Reads grid `n` of the plan on its run unit; returns its header. The mask is read into its body.
grid::GridHeader read_grid(const steering::RunPlan& plan, std::size_t n) {
  bool is_mask = n == 0;
  int unit = is_mask ? kMaskUnit : kLevelUnits[n - 1];
  const std::string& name = is_mask ? plan.mask : plan.levels[n - 1];
  std::string path = textio::full_path(name);
  grid::GridHeader header;
  std::string problem;
  try {
    textio::open_input(unit, name);
    grid::GET_HEADGIS(unit, header);
    require_workable(header, unit);
    if (is_mask && (header.ncols < 1 || header.nrows < 1)) {
      problem = "the mask has no cells (a column or row count below 1)";
    } else if (is_mask && !has_active_cell(unit, header)) {
      problem = "the mask has no active cell: every level would become no-data";
    }
  } catch (const textio::RunEnd& end) {
    // The console's own failures (its input ending at the pause) are reported as they are.
    if (names_console(end)) throw;
    problem = problem_of(end, unit, path);
  }
  textio::close(unit);
  if (!problem.empty()) steering::refuse_grid(plan, n, path, problem);
  return header;
}

// The new grids of a run exist beside the old ones until they are put in place together: each
// file system needs room for all that it holds.
void check_room(const steering::RunPlan& plan, std::int64_t size) {
  struct Room {
    platform::FileIdentity file_system;
    std::string folder;
    std::int64_t needed = 0;
  };
  std::vector<Room> rooms;
  for (const std::string& output : plan.outputs) {
    std::string folder = platform::folder_of(textio::full_path(output));
    platform::FileIdentity identity = platform::identify(folder);
    auto room = std::ranges::find_if(
        rooms, [&](const Room& r) { return r.file_system.device == identity.device; });
    if (room == rooms.end()) room = rooms.insert(rooms.end(), {identity, folder});
    room->needed += size;
  }
  for (const Room& room : rooms) {
    std::int64_t free = platform::free_disk_bytes(room.folder);
    if (free >= 0 && free < room.needed) {
      steering::refuse_run("new grids", room.folder + ": not enough free disk space: " +
                                            std::to_string(room.needed) + " bytes needed, " +
                                            std::to_string(free) + " free");
    }
  }
}

}  // namespace

void check_grids(const steering::RunPlan& plan) {
  grid::GridHeader mask = read_grid(plan, 0);
  for (std::size_t n = 1; n <= plan.levels.size(); ++n) read_grid(plan, n);
  check_room(plan, grid::written_size(mask));
}

}  // namespace run

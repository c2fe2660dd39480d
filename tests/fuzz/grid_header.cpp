// Grid header reading: the mask's six header lines, then (when the input holds a second part
// after a line "----") a level grid's header checked against the mask's, as a run reads them: the
// workability test of each header and the placing of the level grid's corner cells on the mask.

#include <cstdint>
#include <optional>
#include <string_view>

#include "fuzz_support.h"
#include "grid/grid.h"
#include "run/level_grids.h"
#include "textio/units.h"

namespace {

constexpr int kLogUnit = 21;
constexpr int kMaskUnit = 23;
constexpr int kLevelUnit = 24;

// The corners of the level grid's first and last rows and columns, placed on the mask.
void place_corners(const grid::GridHeader& level, const grid::GridHeader& mask) {
  std::optional<grid::Placing> placing = grid::placing(level, mask);
  if (!placing) return;  // the run stops on such a pair before it places a cell
  const grid::Placing& p = *placing;
  for (std::int64_t row : {std::int64_t{0}, std::int64_t{level.nrows} - 1}) {
    for (std::int64_t column : {std::int64_t{0}, std::int64_t{level.ncols} - 1}) {
      grid::Wide x = p.xllcorner + p.dx * column;
      grid::Wide y = p.yllcorner + p.dy * row;
      std::int64_t cell = 0;
      bool inside = false;
      grid::RASNR2(p.mask_xllcorner, p.mask_yllcorner, p.mask_dx, p.mask_dy, mask.ncols, mask.nrows,
                   x, y, cell, inside);
      if (inside && (cell < 1 || cell > std::int64_t{mask.ncols} * mask.nrows)) __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string_view> parts =
      fuzz::split_parts(std::string_view(reinterpret_cast<const char*>(data), size));
  std::filesystem::path mask_path = fuzz::scratch() / "mask.asc";
  std::filesystem::path level_path = fuzz::scratch() / "level.asc";
  std::filesystem::path log_path = fuzz::scratch() / "run.log";
  fuzz::write_file(mask_path, parts[0]);
  if (parts.size() > 1) fuzz::write_file(level_path, parts[1]);
  fuzz::write_file(log_path, "");
  // A pause after a bad geometry line goes on at the first (empty) console line.
  fuzz::set_console_input("\n");
  fuzz::run_to_end([&] {
    grid::GridHeader mask;
    textio::open_old(kMaskUnit, mask_path.string());
    grid::GET_HEADGIS(kMaskUnit, mask);
    run::require_workable(mask, kMaskUnit);
    if (parts.size() < 2) return;
    grid::GridHeader level;
    textio::open_old(kLevelUnit, level_path.string());
    grid::CHECK_HEADGIS(kLevelUnit, level, mask, kLogUnit, log_path.string());
    run::require_workable(level, kLevelUnit);
    place_corners(level, mask);
  });
  return 0;
}

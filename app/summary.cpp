#include "summary.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "platform/platform.h"

namespace app {
namespace {

using nlohmann::json;

// A level as the shortest decimal that reads back as the same 32-bit real (0.36, not
// 0.36000001430511475); not a number and the infinities, which JSON lacks, as null.
json level_value(float value) {
  if (!std::isfinite(value)) return nullptr;
  char text[32];
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return std::strtod(std::string(text, end).c_str(), nullptr);
}

// A corner or cell size as a JSON number: whole, or the nearest double to its exact value.
json map_value(const grid::Decimal& value) { return json::parse(grid::decimal_text(value)); }

json geometry(const grid::GridHeader& h) {
  json cells = h.square() ? json{{"cellsize", map_value(h.dx)}}
                          : json{{"dx", map_value(h.dx)}, {"dy", map_value(h.dy)}};
  json all = {{"ncols", h.ncols},
              {"nrows", h.nrows},
              {"xllcorner", map_value(h.xllcorner)},
              {"yllcorner", map_value(h.yllcorner)},
              {"nodata_value", level_value(h.nodata)}};
  all.update(cells);
  return all;
}

json range(const run::LevelFigures::Range& levels) {
  if (levels.count == 0) return nullptr;
  return {{"min", level_value(levels.min)},
          {"max", level_value(levels.max)},
          {"mean", level_value(static_cast<float>(levels.mean()))}};
}

json level_grid(const run::LevelRecord& level) {
  const run::LevelFigures& f = level.figures;
  return {{"input", level.input},
          {"output", level.output},
          {"geometry", geometry(level.header)},
          {"fits_mask", level.fits},
          {"warning", level.fits ? json(nullptr) : json("Dimensions map do not fit mask")},
          {"complete", level.done},
          {"cells",
           {{"lowered", f.lowered},
            {"clamped", f.clamped},
            {"unchanged", f.unchanged},
            {"without_level", f.without_level}}},
          {"before", range(f.before)},
          {"after", range(f.after)}};
}

}  // namespace

bool write_summary(const std::string& path, const std::string& working_folder,
                   const run::RunRecord& record, const Outcome& outcome) {
  json levels = json::array();
  for (const run::LevelRecord& level : record.levels) levels.push_back(level_grid(level));
  json mask = nullptr;
  if (record.mask) {
    mask = geometry(*record.mask);
    mask["active_cells"] = record.active_cells;
  }
  json summary = {
      {"program", "tarvelin"},
      {"version", TARVELIN_VERSION},
      {"working_folder", working_folder},
      {"steering_file", record.steering_file},
      {"delta", record.delta ? level_value(*record.delta) : json(nullptr)},
      {"full_run", record.full_run},
      {"mask", mask},
      {"level_grids", levels},
      {"outcome", {{"exit_code", outcome.exit_code}, {"message", outcome.message}}},
  };
  std::string text = summary.dump(2) + "\n";

  platform::Replacement replacement;
  platform::Opened opened = platform::create_replacement(path, replacement);
  if (opened.handle == platform::kNoHandle) return false;
  bool written = platform::write_all(opened.handle, text.data(), text.size()) &&
                 platform::commit_replacement(replacement);
  if (!written) {
    platform::discard_replacement(replacement);
    return false;
  }
  return platform::close_file(replacement.handle);
}

}  // namespace app

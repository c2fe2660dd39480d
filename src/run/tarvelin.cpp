#include "run/tarvelin.h"

#include <cmath>
#include <string>

#include "grid/grid.h"
#include "run/level_grids.h"
#include "run/run_log.h"
#include "steering/run_check.h"
#include "steering/steering.h"
#include "textio/record_out.h"
#include "textio/run_end.h"
#include "textio/units.h"

namespace run {
namespace {

constexpr const char* kSteeringFile = "Tarvelin.str";
constexpr int kSteeringUnit = 10;
constexpr int kCheckUnit = 11;  // the steering file read ahead by the checks
constexpr int kLogUnit = 21;
constexpr int kMaskUnit = 23;
constexpr int kLevelUnits[] = {24, 25, 26, 27};
constexpr float kNoChangeThreshold = 0.001f;
constexpr int kConsole = textio::kConsoleOut;

struct FullRunResult {
  std::int64_t active_cells = 0;
  std::string author = std::string(60, ' ');
};

// Reads the model area, then rewrites the four level grids in the order of their entries.
FullRunResult rewrite_levels(float delta, const std::string& log_name) {
  std::string input_name;
  steering::STR_IN200_B(kSteeringUnit, kMaskUnit, input_name, kLogUnit);
  textio::write_texts(kConsole, {"Reading model area"});
  grid::GridHeader mask;
  grid::GET_HEADGIS(kMaskUnit, mask);
  require_workable(mask, kMaskUnit);
  ActiveCellIndex index = read_model_area(kMaskUnit, mask);
  TIMELOG(kLogUnit, kMaskUnit, log_name);
  std::int64_t step = progress_step(index.count());

  textio::open_append(kLogUnit, log_name);
  textio::write_texts(kLogUnit, {"Input files:"});
  for (int unit : kLevelUnits) {
    textio::open_append(kLogUnit, log_name);
    LevelGrid level{unit, {}, {}};
    steering::STR_IN200_B(kSteeringUnit, unit, level.name, kLogUnit);
    textio::write_grid_banner(kConsole, "Reading groundwater level", "1...............100");
    textio::write_open_text(kConsole, "    ");
    grid::CHECK_HEADGIS(unit, level.header, mask, kLogUnit, log_name);
    require_workable(level.header, unit);
    rewrite_level_grid(level, mask, index, delta, step, kLogUnit, log_name);
  }
  FullRunResult result;
  result.active_cells = index.count();
  steering::GET_C60(kSteeringUnit, result.author);
  return result;
}

}  // namespace

void Tarvelin() {
  textio::Routine routine("Tarvelin");
  textio::open_old(kSteeringUnit, kSteeringFile);
  textio::write_start_banner(kConsole, "Running Tarvelin");
  std::string closing_line;
  steering::HEAD_I(kSteeringUnit, closing_line);
  steering::check_run(kSteeringFile, kCheckUnit, kNoChangeThreshold);
  std::string log_name;
  steering::STR_UIT200(kSteeringUnit, kLogUnit, log_name);
  steering::hold_log(log_name);
  write_log_created(kLogUnit);
  float delta = 0;
  steering::GET_RL(kSteeringUnit, delta);

  FullRunResult result;  // a run that changes nothing shows no active cells and no author
  if (std::fabs(delta) < kNoChangeThreshold) {
    textio::write_texts(kLogUnit, {"GXG values not changed"});
  } else {
    result = rewrite_levels(delta, log_name);
  }
  textio::open_append(kLogUnit, log_name);
  write_end_block(kLogUnit, result.active_cells, result.author);
  textio::make_durable(kLogUnit);
  textio::close(kLogUnit);
  textio::write_free(kConsole, {});
  textio::stop("Successful end of tarvelin");
}

}  // namespace run

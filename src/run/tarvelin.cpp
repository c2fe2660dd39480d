#include "run/tarvelin.h"

#include <cmath>
#include <string>

#include "grid/grid.h"
#include "run/destination.h"
#include "run/grid_check.h"
#include "run/level_grids.h"
#include "run/run_log.h"
#include "run/run_units.h"
#include "steering/run_check.h"
#include "steering/steering.h"
#include "textio/record_out.h"
#include "textio/run_end.h"
#include "textio/units.h"

namespace run {
namespace {

constexpr int kConsole = textio::kConsoleOut;

// Opens the steering file on its unit and shows the start text when one is given; a steering
// file that is not a regular file (a named pipe, which would keep the run waiting) refuses the
// run.
void open_steering_file(bool start_text) {
  textio::open_old(kSteeringUnit, kSteeringFile);
  if (start_text) textio::write_start_banner(kConsole, "Running Tarvelin");
  if (textio::file_size(kSteeringUnit) < 0) {
    steering::refuse_run("steering file",
                         textio::unit_path(kSteeringUnit) + ": not a regular file");
  }
}

// Reads the model area, then lowers the four level grids in the order of their entries.
RunResult lower_levels(float delta, const std::string& log_name, const steering::RunPlan& plan,
                       const Destination& to, RunRecord* record) {
  bool shown = to.shows_progress();
  std::string input_name;
  steering::STR_IN200_B(kSteeringUnit, kMaskUnit, input_name, kLogUnit);
  if (shown) textio::write_texts(kConsole, {"Reading model area"});
  grid::GridHeader mask;
  grid::GET_HEADGIS(kMaskUnit, mask);
  require_workable(mask, kMaskUnit);
  ActiveCellIndex index = read_model_area(kMaskUnit, mask);
  if (record != nullptr) {
    record->mask = mask;
    record->active_cells = index.count();
  }
  TIMELOG(kLogUnit, kMaskUnit, log_name);

  std::int64_t step = shown ? progress_step(index.count()) : kNoProgressMarks;
  LevelWork work{mask, index, delta, step, kLogUnit, log_name, to.writes_grids()};
  textio::open_append(kLogUnit, log_name);
  textio::write_texts(kLogUnit, {"Input files:"});
  for (std::size_t n = 0; n < std::size(kLevelUnits); ++n) {
    textio::open_append(kLogUnit, log_name);
    LevelGrid level{kLevelUnits[n], {}, plan.outputs[n], {}};
    steering::STR_IN200_B(kSteeringUnit, level.unit, level.name, kLogUnit);
    if (shown) {
      textio::write_grid_banner(kConsole, "Reading groundwater level", "1...............100");
      textio::write_open_text(kConsole, "    ");
    }
    grid::CHECK_HEADGIS(level.unit, level.header, mask, kLogUnit, log_name);
    LevelRecord* noted = record != nullptr ? &note_level(*record, level, mask) : nullptr;
    require_workable(level.header, level.unit);
    lower_level_grid(level, work, noted != nullptr ? &noted->figures : nullptr);
    if (noted != nullptr) noted->done = true;
  }
  RunResult result;
  result.active_cells = index.count();
  steering::GET_C60(kSteeringUnit, result.author);
  return result;
}

// The run's steps, one sequence whatever the destination.
[[noreturn]] void run_to(const RunOptions& options, Destination& to, RunRecord* record) {
  if (record != nullptr) record->steering_file = textio::full_path(kSteeringFile);
  open_steering_file(to.shows_progress());
  std::string closing_line;
  steering::HEAD_I(kSteeringUnit, closing_line);
  to.header_read();
  steering::RunPlan plan = steering::check_run(kSteeringFile, kCheckUnit, kNoChangeThreshold,
                                               {options.output_folder, options.summary});
  if (record != nullptr) note_plan(*record, plan);
  if (plan.full_run) check_grids(plan);
  std::string log_name;
  to.make_log(log_name);
  // The log opened, which a console answer may have named anew.
  if (record != nullptr) record->log_file = textio::full_path(log_name);
  textio::keep_open(kLogUnit, true);  // every later opening of the log goes on with this handle
  write_log_created(kLogUnit);
  float delta = 0;
  steering::GET_RL(kSteeringUnit, delta);
  if (record != nullptr) record->delta = delta;

  RunResult result;
  if (std::fabs(delta) < kNoChangeThreshold) {
    textio::write_texts(kLogUnit, {"GXG values not changed"});
  } else {
    if (record != nullptr) record->full_run = true;
    result = lower_levels(delta, log_name, plan, to, record);
  }
  textio::stop(to.finish(plan, log_name, result));
}

}  // namespace

void Tarvelin(const RunOptions& options) {
  textio::Routine routine("Tarvelin");
  if (options.check) {
    RunRecord own;  // a check reports its figures whether or not a summary is asked for
    RunRecord& record = options.record != nullptr ? *options.record : own;
    CheckDestination check(record);
    run_to(options, check, &record);
  }
  DiskDestination disk(options.record);
  run_to(options, disk, options.record);
}

}  // namespace run

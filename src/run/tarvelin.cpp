#include "run/tarvelin.h"

#include <cmath>
#include <string>
#include <vector>

#include "grid/grid.h"
#include "platform/platform.h"
#include "run/grid_check.h"
#include "run/level_grids.h"
#include "run/projection.h"
#include "run/run_log.h"
#include "run/run_units.h"
#include "steering/run_check.h"
#include "steering/steering.h"
#include "textio/console.h"
#include "textio/record_out.h"
#include "textio/run_end.h"
#include "textio/units.h"

namespace run {
namespace {

constexpr int kConsole = textio::kConsoleOut;

// Interrupts wait while it lives (the process then ends by them as it is let go).
struct InterruptsDeferred {
  InterruptsDeferred() { platform::defer_interrupts(true); }
  ~InterruptsDeferred() { platform::defer_interrupts(false); }
  InterruptsDeferred(const InterruptsDeferred&) = delete;
  InterruptsDeferred& operator=(const InterruptsDeferred&) = delete;
};

struct FullRunResult {
  std::int64_t active_cells = 0;
  std::string author = std::string(60, ' ');
};

// Reads the model area, then rewrites the four level grids in the order of their entries.
FullRunResult rewrite_levels(float delta, const std::string& log_name,
                             const steering::RunPlan& plan, RunRecord* record) {
  std::string input_name;
  steering::STR_IN200_B(kSteeringUnit, kMaskUnit, input_name, kLogUnit);
  if (!textio::quiet()) textio::write_texts(kConsole, {"Reading model area"});
  grid::GridHeader mask;
  grid::GET_HEADGIS(kMaskUnit, mask);
  require_workable(mask, kMaskUnit);
  ActiveCellIndex index = read_model_area(kMaskUnit, mask);
  if (record != nullptr) {
    record->mask = mask;
    record->active_cells = index.count();
  }
  TIMELOG(kLogUnit, kMaskUnit, log_name);

  std::int64_t step = textio::quiet() ? kNoProgressMarks : progress_step(index.count());
  LevelWork work{mask, index, delta, step, kLogUnit, log_name};
  textio::open_append(kLogUnit, log_name);
  textio::write_texts(kLogUnit, {"Input files:"});
  for (std::size_t n = 0; n < std::size(kLevelUnits); ++n) {
    textio::open_append(kLogUnit, log_name);
    LevelGrid level{kLevelUnits[n], {}, plan.outputs[n], {}};
    steering::STR_IN200_B(kSteeringUnit, level.unit, level.name, kLogUnit);
    if (!textio::quiet()) {
      textio::write_grid_banner(kConsole, "Reading groundwater level", "1...............100");
      textio::write_open_text(kConsole, "    ");
    }
    grid::CHECK_HEADGIS(level.unit, level.header, mask, kLogUnit, log_name);
    LevelRecord* noted = record != nullptr ? &note_level(*record, level, mask) : nullptr;
    require_workable(level.header, level.unit);
    rewrite_level_grid(level, work, noted != nullptr ? &noted->figures : nullptr);
    if (noted != nullptr) noted->done = true;
  }
  FullRunResult result;
  result.active_cells = index.count();
  steering::GET_C60(kSteeringUnit, result.author);
  return result;
}

}  // namespace

void open_steering_file(bool start_text) {
  textio::open_old(kSteeringUnit, kSteeringFile);
  if (start_text) textio::write_start_banner(kConsole, "Running Tarvelin");
  if (textio::file_size(kSteeringUnit) < 0) {
    steering::refuse_run("steering file",
                         textio::unit_path(kSteeringUnit) + ": not a regular file");
  }
}

void Tarvelin(const RunOptions& options) {
  textio::Routine routine("Tarvelin");
  if (options.record != nullptr) options.record->steering_file = textio::full_path(kSteeringFile);
  open_steering_file(!textio::quiet());
  std::string closing_line;
  steering::HEAD_I(kSteeringUnit, closing_line);
  steering::RunPlan plan = steering::check_run(kSteeringFile, kCheckUnit, kNoChangeThreshold,
                                               {options.output_folder, options.summary});
  if (options.record != nullptr) note_plan(*options.record, plan);
  if (plan.full_run) check_grids(plan, false);
  std::string log_name;
  steering::STR_UIT200(kSteeringUnit, kLogUnit, log_name);
  // The log made, which a console answer may have named anew.
  if (options.record != nullptr) options.record->log_file = textio::full_path(log_name);
  steering::hold_log(log_name);
  textio::keep_open(kLogUnit, true);  // every later opening of the log goes on with this handle
  write_log_created(kLogUnit);
  float delta = 0;
  steering::GET_RL(kSteeringUnit, delta);
  if (options.record != nullptr) options.record->delta = delta;

  FullRunResult result;  // a run that changes nothing shows no active cells and no author
  if (std::fabs(delta) < kNoChangeThreshold) {
    textio::write_texts(kLogUnit, {"GXG values not changed"});
  } else {
    if (options.record != nullptr) options.record->full_run = true;
    result = rewrite_levels(delta, log_name, plan, options.record);
  }
  // The new grids take their old files' places together, after the log's end block is on the
  // disk and with interrupts held off: until then a failure or an interrupt leaves every grid as
  // it was, and from then on nothing that could fail stands between the first rename and the
  // last.
  textio::name_replacements();
  std::vector<std::string> unconfirmed;
  {
    InterruptsDeferred deferred;
    textio::open_append(kLogUnit, log_name);
    write_end_block(kLogUnit, result.active_cells, result.author);
    textio::make_durable(kLogUnit);
    unconfirmed = textio::commit_replacements();
  }
  if (options.record != nullptr) {
    for (LevelRecord& level : options.record->levels) level.replaced = level.done;
  }
  for (const std::string& folder : unconfirmed) {
    textio::write_error_stream(
        "tarvelin: the new grids are in place, but the entries of their "
        "folder could not be made durable: a crash of the machine may yet "
        "undo them (do not run again on them): " +
        folder + "\r\n");
  }
  if (options.record != nullptr) options.record->unconfirmed_folders = unconfirmed;
  // A grid written into another folder takes its coordinate system along.
  for (const steering::FileCopy& copy : plan.projections) copy_projection(copy);
  textio::keep_open(kLogUnit, false);
  textio::close(kLogUnit);
  if (!textio::quiet()) textio::write_free(kConsole, {});
  textio::stop("Successful end of tarvelin");
}

}  // namespace run

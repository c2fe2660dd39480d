// A check of a project: everything a run would read, read and checked as the run would, and a
// report of what the run would do instead of doing it.
#include <charconv>
#include <string>

#include "grid/grid.h"
#include "run/grid_check.h"
#include "run/level_grids.h"
#include "run/run_units.h"
#include "run/tarvelin.h"
#include "steering/entry.h"
#include "steering/run_check.h"
#include "steering/steering.h"
#include "textio/record_in.h"
#include "textio/run_end.h"
#include "textio/units.h"

namespace run {
namespace {

// The shortest text that reads back as the same float.
std::string number(float value) {
  char text[32];
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return std::string(text, end);
}

std::string geometry(const grid::GridHeader& h) {
  std::string cells = grid::decimal_text(h.dx);
  if (!h.square()) cells += " x " + grid::decimal_text(h.dy);
  return std::to_string(h.ncols) + " x " + std::to_string(h.nrows) + " cells of " + cells +
         " from (" + grid::decimal_text(h.xllcorner) + ", " + grid::decimal_text(h.yllcorner) + ")";
}

// The levels' range; those of a rewritten grid as it holds them.
std::string range(const LevelFigures::Range& levels, bool rewritten = false) {
  auto shown = [rewritten](float level) { return rewritten ? as_written(level) : level; };
  if (levels.count == 0) return "none";
  return number(shown(levels.min)) + " to " + number(shown(levels.max)) + ", mean " +
         number(shown(static_cast<float>(levels.mean())));
}

std::string questions(const RunRecord& record) {
  std::string lines;
  for (const ConsoleQuestion& asked : record.questions) {
    lines += "Console question: \"" + asked.question + "\" about " + asked.file +
             "; a run without console input ends there with exit code " +
             std::to_string(asked.exit_code_without_input) + "\r\n";
  }
  return lines;
}

std::string report(const RunRecord& record) {
  std::string lines = "Check of " + record.steering_file + ": a run would succeed\r\n";
  lines += "Delta: " + number(*record.delta);
  if (!record.full_run) {
    return lines + ", below 0.001: no grid would change\r\n" + questions(record);
  }
  lines += "\r\nMask grid: " + geometry(*record.mask) + ", " + std::to_string(record.active_cells) +
           " active\r\n";
  int n = 0;
  for (const LevelRecord& level : record.levels) {
    const LevelFigures& f = level.figures;
    lines += "Level grid " + std::to_string(++n) + ": " + level.input + "\r\n";
    lines += "  " + geometry(level.header) +
             (level.fits ? ", fits the mask\r\n" : ", does not fit the mask (a warning)\r\n");
    lines += "  written to " + level.output + "\r\n";
    lines += "  cells lowered " + std::to_string(f.lowered) + ", held at -0.2 " +
             std::to_string(f.clamped) + ", unchanged " + std::to_string(f.unchanged) +
             ", without a level " + std::to_string(f.without_level) + "\r\n";
    lines += "  levels before " + range(f.before) + "; after " + range(f.after, true) + "\r\n";
  }
  return lines + questions(record);
}

// The log or delta entry that the run would stop on, met as the run meets it; neither reading
// makes a file.
[[noreturn]] void stop_on_entry(const steering::RunPlan& plan) {
  if (!plan.log_entry_whole) {
    std::string log;
    steering::STR_UIT200(kSteeringUnit, kLogUnit, log);  // stops before it makes the log
  }
  std::string line(steering::kNameLength, ' ');
  textio::read_text(kSteeringUnit, line);  // the log entry's question and answer
  textio::read_text(kSteeringUnit, line);
  float delta = 0;
  steering::GET_RL(kSteeringUnit, delta);
  textio::stop("Error in steering file, no real was read", textio::kErrorStopCode);
}

}  // namespace

void check_project(const RunOptions& options) {
  textio::Routine routine("Tarvelin");
  RunRecord own;
  RunRecord& record = options.record != nullptr ? *options.record : own;
  textio::set_unattended(true);
  record.steering_file = textio::full_path(kSteeringFile);
  open_steering_file(false);
  std::string closing_line;
  steering::HEAD_I(kSteeringUnit, closing_line);
  steering::RunPlan plan = steering::check_run(kSteeringFile, kCheckUnit, kNoChangeThreshold,
                                               {options.output_folder, options.summary});
  note_plan(record, plan);
  if (plan.full_run) check_grids(plan, true);
  if (!plan.delta_entry_whole) stop_on_entry(plan);
  // The one question a run that passes the checks meets: whether an existing log may go. A run
  // whose console input ends there ends with the end-of-file report on it.
  if (textio::exists(plan.log)) {
    record.questions.push_back(
        {"Already exists. Delete? (Y/N): ", textio::full_path(plan.log), textio::kEndOfFile});
  }
  record.delta = plan.delta;
  record.full_run = plan.full_run;
  if (plan.full_run) {
    grid::GridHeader mask;
    textio::open_input(kMaskUnit, plan.mask);
    grid::GET_HEADGIS(kMaskUnit, mask);
    require_workable(mask, kMaskUnit);
    ActiveCellIndex index = read_model_area(kMaskUnit, mask);
    textio::close(kMaskUnit);
    record.mask = mask;
    record.active_cells = index.count();
    // No progress marks: the console shows only the report, or what stops the check.
    LevelWork work{mask, index, plan.delta, kNoProgressMarks, kLogUnit, {}};
    for (std::size_t n = 0; n < std::size(kLevelUnits); ++n) {
      LevelGrid level{kLevelUnits[n], plan.levels[n], plan.outputs[n], {}};
      textio::open_input(level.unit, level.name);
      grid::GET_HEADGIS(level.unit, level.header);
      LevelRecord& noted = note_level(record, level, mask);
      require_workable(level.header, level.unit);
      noted.figures = check_level_grid(level, work);
      noted.done = true;
    }
  }
  textio::set_unattended(false);
  textio::put(textio::kConsoleOut, report(record));
  textio::stop("");
}

}  // namespace run

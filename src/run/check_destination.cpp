// The destination of a check: everything a run would read, read and checked as the run reads it,
// and a report of what the run would do instead of doing it.
#include <charconv>
#include <string>

#include "grid/grid.h"
#include "run/destination.h"
#include "run/level_grids.h"
#include "run/run_units.h"
#include "steering/steering.h"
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

}  // namespace

CheckDestination::CheckDestination(RunRecord& record) : record_(record) {
  textio::set_unattended(true);
}

CheckDestination::~CheckDestination() {
  textio::set_console_muted(false);
  textio::set_unattended(false);
}

void CheckDestination::header_read() { textio::set_console_muted(true); }

void CheckDestination::make_log(std::string& log_name) {
  steering::read_output_entry(kSteeringUnit, log_name);
  // The one question a run that passes the checks meets: whether an existing log may go. A run
  // whose console input ends there ends with the end-of-file report on it.
  if (textio::exists(log_name)) {
    record_.questions.push_back(
        {steering::kDeleteQuestion, textio::full_path(log_name), textio::kEndOfFile});
  }
  textio::open_discarding(kLogUnit, log_name);
}

std::string CheckDestination::finish(const steering::RunPlan&, const std::string&,
                                     const RunResult&) {
  textio::set_console_muted(false);
  textio::set_unattended(false);
  textio::put(textio::kConsoleOut, report(record_));
  return "";
}

}  // namespace run

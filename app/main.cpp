#include <chrono>
#include <cstddef>
#include <span>
#include <string>

#include "command_line.h"
#include "platform/platform.h"
#include "run/tarvelin.h"
#include "steering/run_check.h"
#include "summary.h"
#include "textio/run_end.h"
#include "textio/run_files.h"
#include "textio/units.h"

int main(int argc, char* argv[]) {
  auto started = std::chrono::steady_clock::now();
  platform::LocalTime started_at = platform::local_time();
  platform::ignore_broken_pipes();  // a closed console is reported as a failed write
  platform::remove_temporaries_on_interrupt();
  textio::RunFiles files;  // every file the run opens, let go when it ends
  run::RunRecord record;
  app::CommandLine line;
  app::Outcome outcome{0, {}};
  try {
    // The command line is settled before the steering file or any grid is opened.
    std::span<const char* const> command_line(argv, static_cast<std::size_t>(argc));
    line = app::handle_command_line(command_line.empty() ? command_line : command_line.subspan(1));
    if (line.run && !line.preview.empty()) app::take_preview_folder(line.preview);
    if (line.run) {
      // Figures are gathered only for a record that is asked for.
      run::RunOptions options{line.check, line.output_folder, line.summary,
                              line.summary.empty() ? nullptr : &record};
      run::Tarvelin(options);
    }
  } catch (const textio::RunEnd& end) {
    // A quiet run that went well says nothing.
    if (!(line.quiet && end.code == 0)) textio::write_error_stream(end.message);
    outcome = {end.code, end.message};
  }
  outcome.exit_code = files.end(outcome.exit_code);
  // The summary is written for every run whose command line was understood: once the checks
  // have cleared it, or, for a run that ended before them, where it replaces nothing but an
  // earlier summary.
  bool summary_wanted = line.run && !line.summary.empty() && !steering::summary_refused();
  if (summary_wanted && (steering::summary_cleared() ||
                         app::may_write_early_summary(line.summary, record.steering_file))) {
    std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
    app::SummaryFacts facts{line.check,
                            platform::current_folder(),
                            record,
                            outcome,
                            {started_at, platform::local_time(), seconds.count()}};
    if (!app::write_summary(line.summary, facts)) {
      textio::write_error_stream("tarvelin: the summary could not be written to " + line.summary +
                                 "\r\n");
      if (outcome.exit_code == 0) outcome.exit_code = textio::kWriteError;
    }
  }
  return outcome.exit_code;
}

#include "textio/console.h"

#include <string>

#include "platform/platform.h"
#include "textio/record_in.h"
#include "textio/record_out.h"
#include "textio/units.h"

namespace textio {
namespace {

bool quiet_console = false;

}  // namespace

void set_quiet(bool quiet) { quiet_console = quiet; }

bool quiet() { return quiet_console; }

void BELL(int rounds) {
  for (int round = 1; round <= rounds; ++round) write_bell_line(kConsoleOut);
}

void pause(std::string_view text) {
  std::string prompt(text.empty() ? "Paused: press Enter to continue, or type a command to run it."
                                  : text);
  prompt += '\n';
  // Only a line typed at a terminal is run: lines from a pipe or a file were not typed in answer
  // to this prompt, so one of them is taken as the Enter that lets the run go on.
  bool typed = console_is_terminal();
  for (;;) {
    put(kConsoleOut, prompt);
    std::string command = read_whole_line(kConsoleIn);
    if (command.empty() || !typed) return;
    platform::run_command(command);
  }
}

}  // namespace textio

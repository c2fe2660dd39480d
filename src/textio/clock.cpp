#include "textio/clock.h"

#include <cstdio>

#include "platform/platform.h"
#include "textio/record_in.h"
#include "textio/units.h"

namespace textio {

DateTime format_date_time(const std::tm& local, int milliseconds) {
  char date[16];
  char time[16];
  std::snprintf(date, sizeof date, "%04d%02d%02d", (local.tm_year + 1900) % 10000,
                (local.tm_mon + 1) % 100, local.tm_mday % 100);
  std::snprintf(time, sizeof time, "%02d%02d%02d.%03d", local.tm_hour % 100, local.tm_min % 100,
                local.tm_sec % 100, milliseconds % 1000);
  return {date, time};
}

DateTime date_and_time() {
  platform::LocalTime now = platform::local_time();
  return format_date_time(now.fields, now.milliseconds);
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

#include "textio/clock.h"

#include <cstdio>
#include <cstdlib>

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
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  return format_date_time(local, static_cast<int>(now.tv_nsec / 1000000));
}

void pause(std::string_view text) {
  std::string prompt(text.empty() ? "Paused: press Enter to continue, or type a command to run it."
                                  : text);
  prompt += '\n';
  for (;;) {
    put(kConsoleOut, prompt);
    std::string command = read_whole_line(kConsoleIn);
    if (command.empty()) return;
    std::fflush(nullptr);
    [[maybe_unused]] int status = std::system(command.c_str());
  }
}

}  // namespace textio

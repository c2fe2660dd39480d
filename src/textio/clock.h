// The local clock as the date text (CCYYMMDD) and time text (hhmmss.sss), and the pause.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace textio {

struct DateTime {
  std::string date;  // 8 characters
  std::string time;  // 10 characters
};

/// The date and time texts of a broken-down local time and its milliseconds.
DateTime format_date_time(const std::tm& local, int milliseconds);

/// The date and time texts of one reading of the local clock.
DateTime date_and_time();

/// Writes the prompt (or the standard one when `text` is empty) and a line feed, reads console
/// lines and runs each non-empty one as a command, until an empty line lets the run go on. When
/// the console input is not a terminal, one line is read and nothing is run.
void pause(std::string_view text);

}  // namespace textio

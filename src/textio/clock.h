// The local clock as the date text (CCYYMMDD) and time text (hhmmss.sss).
#pragma once

#include <ctime>
#include <string>

namespace textio {

struct DateTime {
  std::string date;  // 8 characters
  std::string time;  // 10 characters
};

/// The date and time texts of a broken-down local time and its milliseconds.
DateTime format_date_time(const std::tm& local, int milliseconds);

/// The date and time texts of one reading of the local clock.
DateTime date_and_time();

}  // namespace textio

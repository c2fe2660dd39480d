/*
 * Turns one reading of the local clock into fixed-width date and time texts; date_and_time takes
 * the reading and format_date_time lays it out.
 */
#include "textio/clock.h"

#include <cstdio>

#include "platform/platform.h"

namespace textio {

DateTime format_date_time(const std::tm& local, int milliseconds) {
  char date[16];
  char time[16];
  // The remainders cap each number's digits: tm_year 124 and tm_mon 0 give "202401".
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

}  // namespace textio

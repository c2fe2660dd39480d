/*
 * Holds the date and time texts to one layout: eight date digits, and hhmmss.mmm for the time. The
 * first test formats chosen calendar fields, so every character is known; the second reads the
 * live clock, where only the shape and the date can be checked.
 */
#include "textio/clock.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <string>

namespace {

TEST(Clock, DateAndTimeTexts) {
  struct Row {
    int year, month, day, hour, minute, second, milliseconds;
    const char* date;
    const char* time;
  };
  const Row rows[] = {
      {2026, 12, 13, 5, 10, 16, 123, "20261213", "051016.123"},
      {2027, 1, 1, 0, 0, 0, 7, "20270101", "000000.007"},
      {1999, 9, 30, 23, 59, 59, 999, "19990930", "235959.999"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.date);
    std::tm local{};
    // std::tm counts years from 1900 and months from 0: 2026-12-13 goes in as 126, 11, 13.
    local.tm_year = row.year - 1900;
    local.tm_mon = row.month - 1;
    local.tm_mday = row.day;
    local.tm_hour = row.hour;
    local.tm_min = row.minute;
    local.tm_sec = row.second;
    textio::DateTime stamp = textio::format_date_time(local, row.milliseconds);
    EXPECT_EQ(stamp.date, row.date);
    EXPECT_EQ(stamp.time, row.time);
  }
}

TEST(Clock, ReadsTheLocalClock) {
  // Read on both sides of the call, so a run that crosses midnight still finds its date in one
  // reading.
  std::time_t before = std::time(nullptr);
  textio::DateTime stamp = textio::date_and_time();
  std::time_t after = std::time(nullptr);
  ASSERT_EQ(stamp.date.size(), 8u);
  ASSERT_EQ(stamp.time.size(), 10u);
  EXPECT_EQ(stamp.time[6], '.');
  for (std::size_t i = 0; i < 10; ++i) {
    if (i != 6) {
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(stamp.time[i]))) << stamp.time;
    }
  }
  auto date_of = [](std::time_t at) {
    std::tm local{};
    localtime_r(&at, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &local);
    return std::string(text);
  };
  EXPECT_TRUE(stamp.date == date_of(before) || stamp.date == date_of(after)) << stamp.date;
}

}  // namespace

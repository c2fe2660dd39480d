#include "textio/record_in.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "textio_fixture.h"

namespace {

using textio::ReadMode;
using textio_test::write_file;

class RecordInTest : public textio_test::TextioTest {
 protected:
  // Opens a file of these bytes on unit 10.
  void open_input(std::string_view bytes) {
    textio::close(10);
    write_file("input.txt", bytes);
    textio::open_old(10, "input.txt");
  }
};

TEST_F(RecordInTest, WholeLineReads) {
  open_input(std::string(250, 'x') + "\r\n" + "\r\n" + "abc\n" + "a\rb\r\n" + "last");
  struct Row {
    const char* name;
    std::size_t length;
    std::string text;
  };
  const Row rows[] = {
      {"250 characters into 200 keep the first 200", 200, std::string(200, 'x')},
      {"empty line gives blanks", 200, std::string(200, ' ')},
      {"LF alone ends a line", 5, "abc  "},
      {"a CR not before the LF stays", 3, "a\rb"},
      {"last line without a line end", 6, "last  "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string text(row.length, '?');
    EXPECT_EQ(textio::read_text(10, text), 0);
    EXPECT_EQ(text, row.text);
  }
  std::string text(200, '?');
  EXPECT_EQ(textio::read_text(10, text, ReadMode::kEndStatus), -1);
  EXPECT_RUN_END(textio::read_text(10, text, ReadMode::kErrorStatus), 24,
                 "end-of-file during read, unit 10, file " + work_path("input.txt"));
  EXPECT_RUN_END(textio::read_text(10, text), 24,
                 "end-of-file during read, unit 10, file " + work_path("input.txt"));
}

TEST_F(RecordInTest, OneCharacterReads) {
  open_input("yes\n\nN\n");
  for (const char* expected : {"y", " ", "N"}) {
    std::string answer(1, '?');
    textio::read_text(10, answer);
    EXPECT_EQ(answer, expected);
  }
}

// Lines longer than any read buffer, around short ones.
TEST_F(RecordInTest, VeryLongLines) {
  const std::size_t kLong = std::size_t{3} << 20;
  open_input("a\n" + std::string(kLong, 'x') + "y\r\nb");
  std::string text(10, '?');
  for (const char* expected : {"a         ", "xxxxxxxxxx", "b         "}) {
    textio::read_text(10, text);
    EXPECT_EQ(text, expected);
  }
  set_console_input(std::string(10000, 'c') + "\nnext\n");
  EXPECT_EQ(textio::read_whole_line(5), std::string(10000, 'c'));
  EXPECT_EQ(textio::read_whole_line(5), "next");
}

TEST_F(RecordInTest, FillText) {
  std::string name(200, '?');
  textio::fill_text(std::string(197, 'n'), name);
  EXPECT_EQ(name, std::string(197, 'n') + "   ");
  std::string shorter(3, '?');
  textio::fill_text("abcdef", shorter);
  EXPECT_EQ(shorter, "abc");
}

TEST_F(RecordInTest, ConsoleReads) {
  set_console_input("answer\r\n7 8\n");
  std::string text(8, '?');
  textio::read_text(5, text);
  EXPECT_EQ(text, "answer  ");
  std::vector<std::int32_t> numbers(2, 0);
  textio::read_list(5, std::span(numbers));
  EXPECT_EQ(numbers, (std::vector<std::int32_t>{7, 8}));
  // The console input is closed now.
  EXPECT_RUN_END(textio::read_text(5, text, ReadMode::kErrorStatus), 24,
                 "end-of-file during read, unit 5");
}

constexpr std::int32_t kKept = -1;  // what an item held before the read

TEST_F(RecordInTest, FreeFormWholeNumbersFromText) {
  struct Row {
    const char* source;
    std::vector<std::int32_t> items;  // after the read; the read starts from kKept in each
    int status;
  };
  const Row rows[] = {
      {"3*-9999 1", {-9999, -9999, -9999, 1}, 0},
      {"1,,3", {1, kKept, 3}, 0},
      {"1 , , 3", {1, kKept, 3}, 0},
      {",5", {kKept, 5}, 0},  // a comma at the start is a null value
      {"1 2 /", {1, 2, kKept, kKept}, 0},
      {"1 2/9", {1, 2, kKept}, 0},
      {"2* 7", {kKept, kKept, 7}, 0},
      {"2*,7", {kKept, kKept, 7}, 0},
      {"3*5", {5, 5}, 0},  // more copies than items
      {"12 13 14", {12, 13}, 0},
      {"1\t2,3", {1, 2, 3}, 0},
      {"+5 -6", {5, -6}, 0},
      {"-2147483648 2147483647", {-2147483648, 2147483647}, 0},
      {"2147483648", {kKept}, 64},
      {"-2147483649", {kKept}, 64},
      {"1.0", {kKept}, 64},
      {"1E3", {kKept}, 64},
      {"abc", {kKept}, 59},
      {"12a", {kKept}, 59},
      {"'1'", {kKept}, 59},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("\"") + row.source + "\"");
    std::vector<std::int32_t> items(row.items.size(), kKept);
    EXPECT_EQ(textio::read_list(row.source, std::span(items), ReadMode::kErrorStatus), row.status);
    if (row.status == 0) {
      EXPECT_EQ(items, row.items);
    }
  }
}

TEST_F(RecordInTest, FreeFormRealsFromText) {
  struct Row {
    const char* source;
    std::vector<float> items;
    int status;
  };
  const Row rows[] = {
      {"3*-9999 1", {-9999.0f, -9999.0f, -9999.0f, 1.0f}, 0},
      {"250", {250.0f}, 0},  // no implied decimals in a list
      {"0.1 -0.2 .5 5.", {0.1f, -0.2f, 0.5f, 5.0f}, 0},
      {"1.5E2 1.5d2 1.5Q-1 2e0", {150.0f, 150.0f, 0.15f, 2.0f}, 0},
      {"inf -Infinity +INF", {INFINITY, -INFINITY, INFINITY}, 0},
      {"1,,3", {1.0f, kKept, 3.0f}, 0},
      {"16777217", {16777216.0f}, 0},  // halfway between two floats: to even
      {"16777219", {16777220.0f}, 0},
      {"0.30000001192092896", {0.3f}, 0},
      {"123456789012345678901234567890", {123456789012345678901234567890.0f}, 0},
      {"1.0000000596046447", {1.0f}, 0},         // just below the halfway point 1 + 2^-24
      {"1.0000000596046448", {1.00000012f}, 0},  // just above it
      {"abc", {kKept}, 59},
      {"1.0abc", {kKept}, 59},
      {"1.2.3", {kKept}, 64},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("\"") + row.source + "\"");
    std::vector<float> items(row.items.size(), static_cast<float>(kKept));
    EXPECT_EQ(textio::read_list(row.source, std::span(items), ReadMode::kErrorStatus), row.status);
    if (row.status == 0) {
      EXPECT_EQ(items, row.items);
    }
  }
}

TEST_F(RecordInTest, FreeFormNotANumber) {
  std::vector<float> items(2, 0.0f);
  EXPECT_EQ(textio::read_list("NaN -nan", std::span(items)), 0);
  EXPECT_TRUE(std::isnan(items[0]));
  EXPECT_TRUE(std::isnan(items[1]));
}

// Every decimal of up to 9 significant digits reads as the float nearest to it, as strtof says:
// alone (read a character at a time near the end of its line) and within one long line (read
// eight characters at a time).
TEST_F(RecordInTest, FreeFormRealsRoundToTheNearestFloat) {
  std::mt19937_64 random(4);
  std::uniform_int_distribution<std::int64_t> digits(0, 999'999'999);
  std::uniform_int_distribution<int> point(0, 12);
  std::vector<std::string> texts;
  for (int i = 0; i < 200'000; ++i) {
    std::string text = std::to_string(digits(random));
    int decimals = point(random);
    if (decimals > 0) {
      if (text.size() <= static_cast<std::size_t>(decimals)) {
        text.insert(0, static_cast<std::size_t>(decimals) + 1 - text.size(), '0');
      }
      text.insert(text.size() - static_cast<std::size_t>(decimals), 1, '.');
    }
    if (i % 2 == 1) text.insert(0, 1, '-');
    texts.push_back(text);
  }
  std::string line;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    float value = 0.0f;
    ASSERT_EQ(textio::read_list(texts[i], std::span(&value, 1)), 0) << texts[i];
    ASSERT_EQ(value, std::strtof(texts[i].c_str(), nullptr)) << texts[i];
    line += texts[i];
    line += i % 3 == 0 ? "," : " ";
  }
  std::vector<float> values(texts.size());
  ASSERT_EQ(textio::read_list(line, std::span(values)), 0);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ(values[i], std::strtof(texts[i].c_str(), nullptr)) << texts[i];
  }
}

// Grid rows repeat one layout of value (sign, digits, point) for long runs, which are read by
// that layout. Runs of every short layout, broken by values of other layouts and by other
// separators, read as each value alone does.
TEST_F(RecordInTest, FreeFormRealsInRunsOfOneLayout) {
  std::mt19937_64 random(7);
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<std::uint64_t>(n)); };
  const char* separators[] = {" ", " ", " ", "  ", "\t", ", ", ",", " ,"};
  std::vector<std::string> texts;
  std::string line;
  for (int run = 0; run < 3000; ++run) {
    bool negative = below(3) == 0;
    int whole_digits = below(4);
    int decimals = below(6);
    if (whole_digits + decimals == 0) whole_digits = 1;
    int values = 1 + below(12);
    for (int v = 0; v < values; ++v) {
      std::string text = negative ? "-" : "";
      for (int d = 0; d < whole_digits; ++d) text += static_cast<char>('0' + below(10));
      if (decimals > 0 || below(8) == 0) text += '.';
      for (int d = 0; d < decimals; ++d) text += static_cast<char>('0' + below(10));
      texts.push_back(text);
      line += text;
      line += v + 1 < values ? " " : separators[below(8)];
    }
  }
  std::vector<float> read(texts.size());
  ASSERT_EQ(textio::read_list(line, std::span(read)), 0);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ(read[i], std::strtof(texts[i].c_str(), nullptr)) << texts[i] << " at " << i;
  }
}

// A value that breaks a run of one layout in a character that the layout checks: the run's
// values are read and the breaking value is read or refused as it is alone.
TEST_F(RecordInTest, FreeFormRealsThatBreakARun) {
  const std::string run = "1.2345 1.2345 -1.2345 -1.2345 12.345 12.345 ";
  struct Row {
    const char* last;
    std::vector<float> tail;
    int status;
  };
  const Row rows[] = {
      {"1.2a45 1.0 1.0", {}, 59},                 // a letter where a digit stands
      {"12.3:5 1.0 1.0", {}, 59},                 // the character after the digits
      {"12.3-5 1.0 1.0", {}, 64},                 // a sign where a digit stands
      {"12/345 1.0 1.0", {12, kKept, kKept}, 0},  // a slash ends the list
      {"12,345 1.0 1.0", {12, 345, 1}, 0},        // a comma separates
      {"12.345\t1.0 2.0", {12.345f, 1, 2}, 0},
      {"12.3456 1.0 2.0", {12.3456f, 1, 2}, 0},  // one more decimal
      {"+12.34 1.0 2.0", {12.34f, 1, 2}, 0},
      {"1234.5 1.0 2.0", {1234.5f, 1, 2}, 0},  // the point moved
      {"12.345e1 1.0 2.0", {123.45f, 1, 2}, 0},
      {"2*12.345 2.0", {12.345f, 12.345f, 2}, 0},
      {"123456 1.0 2.0", {123456, 1, 2}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.last);
    std::string line = run + row.last + std::string(16, ' ');  // room for the word-wide reading
    std::vector<float> items(6 + 3, static_cast<float>(kKept));
    ASSERT_EQ(textio::read_list(line, std::span(items), ReadMode::kErrorStatus), row.status);
    if (row.status != 0) continue;
    std::vector<float> expected = {1.2345f, 1.2345f, -1.2345f, -1.2345f, 12.345f, 12.345f};
    expected.insert(expected.end(), row.tail.begin(), row.tail.end());
    EXPECT_EQ(items, expected);
  }
}

TEST_F(RecordInTest, FreeFormTextsFromText) {
  struct Row {
    const char* source;
    std::size_t length;
    std::vector<std::string> items;
  };
  const Row rows[] = {
      {"'it''s' \"say \"\"hi\"\"\"", 10, {"it's      ", "say \"hi\"  "}},
      {"abc,def", 4, {"abc ", "def "}},
      {"'a,b/c d'", 8, {"a,b/c d "}},
      {"a/b", 2, {"a ", "??"}},
      {"2*xy", 2, {"xy", "xy"}},
      {"yes", 1, {"y"}},  // a one-character item keeps the first letter
      {"''", 2, {"  "}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    std::vector<std::string> items(row.items.size(), std::string(row.length, '?'));
    EXPECT_EQ(textio::read_list(row.source, std::span(items)), 0);
    EXPECT_EQ(items, row.items);
  }
}

TEST_F(RecordInTest, FreeFormListOverLines) {
  open_input("1\r\n\r\n \t \n2,\n\n3 99\n12 13 14\n15\n");
  std::vector<std::int32_t> three(3, kKept);
  EXPECT_EQ(textio::read_list(10, std::span(three)), 0);
  EXPECT_EQ(three, (std::vector<std::int32_t>{1, 2, 3}));  // 99 is left unread
  std::vector<std::int32_t> two(2, kKept);
  textio::read_list(10, std::span(two));
  EXPECT_EQ(two, (std::vector<std::int32_t>{12, 13}));
  std::int32_t next = kKept;
  textio::read_list(10, std::span(&next, 1));
  EXPECT_EQ(next, 15);  // 14 was left on its line
}

// A row read from lines taken ahead reads the same, and takes the same length, whether the lines
// were counted (the last one is not searched for its end) or not.
TEST_F(RecordInTest, GridRowFromCountedLines) {
  struct Case {
    const char* text;
    std::int64_t lines;
    std::ptrdiff_t took;  // -1: the row needs more lines
  };
  const Case cases[] = {
      {"1 2 3\n", 1, 6},        {"1 2\n3\n", 2, 6},
      {"1\n\n2 3\n", 3, 7},    // an empty line among them
      {"1 2 3 4\n5\n", 2, 8},  // the row ends on the first line, and leaves the second
      {"1 2 3\n4 5 6\n", 2, 6}, {"1 2\n", 1, -1},
      {"1\n2\n", 2, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    std::vector<float> searched(3, -1.0f), counted(3, -1.0f);
    EXPECT_EQ(textio::read_row_part(10, {c.text}, std::span(searched), -9999.0f), c.took);
    EXPECT_EQ(textio::read_row_part(10, {c.text, c.lines}, std::span(counted), -9999.0f), c.took);
    if (c.took >= 0) {
      EXPECT_EQ(searched, (std::vector<float>{1, 2, 3}));
      EXPECT_EQ(counted, searched);
    }
  }
}

TEST_F(RecordInTest, FreeFormEndOfFile) {
  const std::string path = work_path("input.txt");
  std::vector<float> items(3, 0.0f);
  open_input("1 2\n\n");
  EXPECT_RUN_END(textio::read_list(10, std::span(items)), 24,
                 "end-of-file during read, unit 10, file " + path);
  open_input("1 2\n");
  EXPECT_EQ(textio::read_list(10, std::span(items), ReadMode::kEndStatus), -1);
  open_input("1 2\n");
  EXPECT_RUN_END(textio::read_list(10, std::span(items), ReadMode::kErrorStatus), 24,
                 "end-of-file during read, unit 10, file " + path);
}

// Without status every failure ends the run with its number and names unit and file.
TEST_F(RecordInTest, FreeFormFailuresWithoutStatus) {
  const std::string path = work_path("input.txt");
  std::int32_t whole = 0;
  float real = 0.0f;
  open_input("1.0\n");
  EXPECT_RUN_END(textio::read_list(10, std::span(&whole, 1)), 64,
                 "input conversion error, unit 10, file " + path);
  open_input("abc\n");
  EXPECT_RUN_END(textio::read_list(10, std::span(&real, 1)), 59, ", unit 10, file " + path);
  EXPECT_RUN_END(textio::read_list("1.0", std::span(&whole, 1)), 64, "input conversion error");
  EXPECT_RUN_END(textio::read_list("abc", std::span(&real, 1)), 59, "");
}

// Error status returns conversion and syntax errors but never covers the end of the source.
TEST_F(RecordInTest, ErrorStatusFromText) {
  float real = 0.0f;
  std::int32_t whole = 0;
  EXPECT_EQ(textio::read_list("abc", std::span(&real, 1), ReadMode::kErrorStatus), 59);
  EXPECT_EQ(textio::read_list("7", std::span(&whole, 1), ReadMode::kErrorStatus), 0);
  EXPECT_EQ(whole, 7);
  for (const char* source : {"", "               ", " \t "}) {
    SCOPED_TRACE(std::string("\"") + source + "\"");
    EXPECT_RUN_END(textio::read_list(source, std::span(&whole, 1), ReadMode::kErrorStatus), 24,
                   "end-of-file during read");
  }
}

// A refused read ends the run in every mode: returning it would let a retrying caller, such as
// the typed-name loop, spin for ever on a console that cannot be read.
TEST_F(RecordInTest, RefusedReadEndsTheRunEvenWithErrorStatus) {
  int folder = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  textio::set_console(folder, 1, 2);
  std::string answer(1, '?');
  auto end = textio_test::run_end_of([&] { textio::read_text(5, answer, ReadMode::kErrorStatus); });
  ::close(folder);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 39);
}

}  // namespace

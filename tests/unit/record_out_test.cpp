/*
 * Compares, byte by byte, what the record writers put on the console and into files with the
 * expected text: fixed layouts, grid rows, conversion errors and free-form records. A test sends
 * its writes to unit 6 or to a file it opened, then reads the bytes back through the fixture. The
 * expected bytes are either spelled out or, for long grid rows, built value by value with
 * format_grid_value, so the faster ways of writing runs and recurring values are held to the plain
 * one. Lines end in CR LF, and a line may stay open across several writes, so the order of the
 * writes is part of what is checked.
 */
#include "textio/record_out.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "textio/fields.h"
#include "textio_fixture.h"

namespace {

using textio_test::read_file;

constexpr int kConsole = 6;
// A fixed stamp keeps the expected lines constant; its two parts appear unchanged, with one blank
// between them, after five leading blanks.
const textio::DateTime kStamp{"20261213", "051016.123"};

class RecordOutTest : public textio_test::TextioTest {};

TEST_F(RecordOutTest, LayoutsOnTheConsole) {
  struct Row {
    const char* name;
    std::function<void()> write;
    std::string bytes;
  };
  // Whole numbers behind a text are right-aligned in 12 columns. -2147483648 has 11 characters, so
  // one blank still parts it from "ncols"; 2147483647 has 10 and gets two.
  const std::vector<Row> rows = {
      {"start banner", [] { textio::write_start_banner(kConsole, "Running Tarvelin"); },
       "\r\n\r\nRunning Tarvelin\r\n\r\n"},
      {"grid banner",
       [] {
         textio::write_grid_banner(kConsole, "Reading groundwater level", "1...............100");
       },
       "\r\nReading groundwater level\r\n    1...............100\r\n"},
      {"progress line and marks, ended by an empty line",
       [] {
         // Open texts add no line end, so the empty line that follows merely ends the line "
         // ==". At a line start, as in the next row, the same call gives a line of its own.
         textio::write_open_text(kConsole, "    ");
         textio::write_open_text(kConsole, "=");
         textio::write_open_text(kConsole, "=");
         textio::write_empty_line(kConsole);
       },
       "    ==\r\n"},
      {"empty line at a line start", [] { textio::write_empty_line(kConsole); }, "\r\n"},
      {"prompt", [] { textio::write_prompt(kConsole, "Name steering file is: "); },
       "Name steering file is: "},
      {"blank and prompt", [] { textio::write_blank_prompt(kConsole, "Give name: "); },
       " Give name: "},
      {"name and question",
       [] {
         // The three trailing blanks of the name are kept and one more is put before the question,
         // hence four blanks in the expected bytes.
         textio::write_name_question(kConsole, "log.txt   ", "Already exists. Delete? (Y/N): ");
       },
       " log.txt    Already exists. Delete? (Y/N): "},
      {"texts keep their trailing blanks",
       [] {
         textio::write_texts(kConsole, {"ab  ", "c", ""});
       },
       "ab  c\r\n"},
      {"text and number",
       [] { textio::write_text_number(kConsole, "Number of active grid cells: ", 0); },
       "Number of active grid cells:            0\r\n"},
      {"grid header line", [] { textio::write_text_number(kConsole, "ncols         ", 480); },
       "ncols                  480\r\n"},
      {"text and two numbers",
       [] { textio::write_text_numbers(kConsole, "ncols", -2147483648, 2147483647); },
       "ncols -2147483648  2147483647\r\n"},
      {"stamped line",
       [] { textio::write_stamped_line(kConsole, kStamp, " Error Q in steering file"); },
       "     20261213 051016.123 Error Q in steering file\r\n"},
      {"input-file line", [] { textio::write_input_file_line(kConsole, kStamp, 23, "mask.asc"); },
       "     20261213 051016.123 23 mask.asc\r\n"},
      {"input-file line, one-digit unit",
       [] { textio::write_input_file_line(kConsole, kStamp, 5, "a"); },
       "     20261213 051016.123  5 a\r\n"},
      {"finished-file line", [] { textio::write_finished_file_line(kConsole, kStamp, 24); },
       "     20261213 051016.123 unit 24 finalized\r\n"},
      {"bell line", [] { textio::write_bell_line(kConsole); }, "+ \a\r\n"},
      {"text field of width 1 and a wider one",
       [] { textio::Record().text("abc", 1).text("x", 3).end(kConsole); }, "a  x\r\n"},
      {"skip before a field", [] { textio::Record().text("a").skip(3).text("b").end(kConsole); },
       "a   b\r\n"},
      {"skip at the end adds nothing", [] { textio::Record().text("a").skip(5).end(kConsole); },
       "a\r\n"},
      {"open line continued by the next write",
       [] {
         // The prompt leaves its line open, so the next write goes on behind it without a line end
         // between them.
         textio::write_prompt(kConsole, "Q? ");
         textio::write_texts(kConsole, {"answer"});
       },
       "Q? answer\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The expected bytes are those of one row alone, so the console is set up again before each;
    // some rows, such as the prompts, end with their line still open.
    set_console_input("");
    row.write();
    EXPECT_EQ(console_output(), row.bytes);
    // An output conversion error would be reported here, so an empty error output shows that each
    // number fitted its field.
    EXPECT_EQ(error_output(), "");
  }
}

// Splits output into lines without their CR LF. Empty output gives no lines, while a lone CR LF
// gives one empty line.
std::vector<std::string> lines_of(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(bytes.substr(start, end - start));
  }
  // The start stands at the end of the bytes just when the last line was ended. EXPECT is used
  // because ASSERT cannot stand in a function that returns a value.
  EXPECT_EQ(start, bytes.size()) << "bytes after the last line end";
  return lines;
}

TEST_F(RecordOutTest, GridRowsHoldAtMost1000Values) {
  struct Row {
    std::size_t values;
    std::vector<std::size_t> per_line;
  };
  // A row without values still writes one empty line, and exactly 2000 values give two full lines
  // with no empty third.
  const Row rows[] = {
      {0, {0}},
      {1, {1}},
      {999, {999}},
      {1000, {1000}},
      {1001, {1000, 1}},
      {2000, {1000, 1000}},
      {2500, {1000, 1000, 500}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.values) + " values");
    set_console_input("");
    std::vector<float> values(row.values, 0.5f);
    textio::write_grid_row(kConsole, values);
    std::vector<std::string> lines = lines_of(console_output());
    // Must stop the test on a mismatch, as the loop below indexes per_line by line number.
    ASSERT_EQ(lines.size(), row.per_line.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string expected;
      for (std::size_t v = 0; v < row.per_line[i]; ++v) expected += "      0.5000000";
      EXPECT_EQ(lines[i], expected) << "line " << i;
    }
  }
}

TEST_F(RecordOutTest, GridRowKeepsValueOrderAcrossLines) {
  std::vector<float> values(1001);
  // Quarters of small whole numbers are exact in a float, so the expected decimals need no
  // rounding; the last value is 1000 * 0.25 = 250.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) * 0.25f;
  textio::write_grid_row(kConsole, values);
  std::vector<std::string> lines = lines_of(console_output());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 45), "      0.0000000      0.2500000      0.5000000");
  // Each field here is 15 columns wide, so value 999 starts at 999 * 15. Taking the rest of the
  // line also shows that nothing follows it.
  EXPECT_EQ(lines[0].substr(999 * 15), "    249.7500000");
  EXPECT_EQ(lines[1], "    250.0000000");
}

// Runs of one value between other values, written four at a time or one by one, each value as
// format_grid_value writes it.
TEST_F(RecordOutTest, GridRowOfRunsOfOneValue) {
  // The run lengths fall on both sides of four: five of -9999 are four and one over, six of 1.5
  // are four and two over, and the run of three stays below it.
  std::vector<float> values = {-9999, -9999, -9999, -9999,       -9999,       1.5f, 1.5f,
                               2.25f, -9999, -9999, -9999,       1.5f,        1.5f, 1.5f,
                               1.5f,  1.5f,  1.5f,  12345678.0f, 12345678.0f, 0.5f, -9999};
  std::string expected;
  for (float value : values) {
    char text[64];
    // format_grid_value returns the length of the text it wrote, and that many characters are
    // appended.
    expected.append(text, textio::format_grid_value(value, text));
  }
  textio::write_grid_row(kConsole, values);
  EXPECT_EQ(console_output(), expected + "\r\n");
}

// The lines that write_grid_row writes for `values`, each value as format_grid_value writes it.
std::string formatted_one_by_one(const std::vector<float>& values) {
  // For an empty vector this gives no line at all, whereas write_grid_row writes an empty one, so
  // use it for rows that hold values.
  std::string lines;
  for (std::size_t at = 0; at < values.size(); at += 1000) {
    for (std::size_t i = at; i < std::min(values.size(), at + 1000); ++i) {
      char text[64];
      lines.append(text, textio::format_grid_value(values[i], text));
    }
    lines += "\r\n";
  }
  return lines;
}

// Rows of short runs, as whole-number grids have them, and long ones, over every alignment to
// the four values written at once: each value as format_grid_value writes it.
TEST_F(RecordOutTest, GridRowsOfRunsOfEveryLength) {
  // The two zeros compare equal as floats, so a run found by comparing values could join them; the
  // expected text formats each by itself.
  const float kinds[] = {346.75f, 345.75f, -9999, 1.5f, -0.25f, 12345678.0f, 0.0f, -0.0f};
  std::mt19937 random(7);
  std::vector<float> values;
  while (values.size() < 3000) {
    float value = kinds[random() % std::size(kinds)];
    // About one run in four may reach 40 values, the others at most 6. The last run can carry the
    // row past 3000 values, and runs may cross the line break after each 1000.
    values.insert(values.end(), 1 + random() % (random() % 4 == 0 ? 40 : 6), value);
  }
  textio::write_grid_row(kConsole, values);
  EXPECT_EQ(console_output(), formatted_one_by_one(values));
}

// Grids of few distinct values take most texts from those written before. Rows of a few hundred
// whole numbers lowered, rows of more of them than are held (so that values share a place), rows
// of levels that are all distinct and rows of few again after them, zeros of both signs and a
// value too wide for 15 columns: each value as format_grid_value writes it.
TEST_F(RecordOutTest, GridRowsOfRecurringValues) {
  std::mt19937 random(11);
  auto whole_numbers = [&](unsigned kinds) {
    // With 300 kinds the values go from 299.75 to 598.75, and with 5000 up to 5298.75, each exact
    // in a float.
    return static_cast<float>(300 + random() % kinds) - 0.25f;
  };
  std::uniform_real_distribution<float> level(-0.2f, 9.0f);
  std::string expected;
  // Four blocks of 40 rows go to the same console without a reset, so texts kept from one block
  // are still around when the next begins. Each row of 2500 values makes lines of 1000, 1000 and
  // 500.
  for (int row = 0; row < 160; ++row) {
    std::vector<float> values(2500);
    for (float& value : values) {
      switch (row / 40) {
        case 0: value = whole_numbers(300); break;
        case 1: value = whole_numbers(5000); break;
        case 2: value = level(random); break;
        default: value = random() % 8 == 0 ? -9999.0f : whole_numbers(40);
      }
    }
    values[random() % values.size()] = random() % 2 == 0 ? 0.0f : -0.0f;
    // Every tenth row gets one wide value, which may replace the zero just placed.
    if (row % 10 == 9) values[random() % values.size()] = 12345678.0f;
    textio::write_grid_row(kConsole, values);
    expected += formatted_one_by_one(values);
  }
  EXPECT_EQ(console_output(), expected);
}

TEST_F(RecordOutTest, GridRowOfWideValues) {
  // 12345678.0000000 takes 16 characters and is written behind one blank. -999999.0000000 fills
  // exactly 15 and gets a blank as well, so that it does not run into its neighbour.
  textio::write_grid_row(kConsole, std::vector<float>{12345678.0f, -999999.0f, 0.5f});
  EXPECT_EQ(console_output(), " 12345678.0000000 -999999.0000000      0.5000000\r\n");
  EXPECT_EQ(error_output(), "");
}

// The widest value text there is, 1000 times on one line, to a file and to the console.
TEST_F(RecordOutTest, GridRowOfTheWidestValues) {
  // One blank, the sign, 39 whole digits, the point and 7 decimals make 49 characters, so a line
  // of 1000 values has 49,000 bytes before its line end.
  const std::string widest = " -340282346638528859811704183484516925440.0000000";
  std::string line;
  for (int i = 0; i < 1000; ++i) line += widest;
  std::vector<float> values(1000, -3.4028234663852886e38f);

  textio::write_grid_row(kConsole, values);
  textio::write_grid_row(kConsole, values);
  EXPECT_EQ(console_output(), line + "\r\n" + line + "\r\n");

  textio::open_new(27, "wide.asc");
  for (int i = 0; i < 30; ++i) textio::write_grid_row(27, values);
  textio::close(27);
  std::string file = read_file("wide.asc");
  // Checked first because substr throws when its start lies beyond the end. Thirty lines of 49,002
  // bytes make 1,470,060.
  ASSERT_EQ(file.size(), 30 * (line.size() + 2));
  EXPECT_EQ(file.substr(29 * (line.size() + 2)), line + "\r\n");
}

TEST_F(RecordOutTest, ConversionErrorIsReportedAfterTheLineAndTheWriteGoesOn) {
  // With both streams in one, the place of the report between the two lines can be checked.
  merge_error_into_output();
  // Two fields fail in one record: the real needs 16 characters and has 15 columns, and 123 does
  // not fit in 2. Each is filled with asterisks to its width.
  textio::Record().text("v=").real(12345678.0f).text("|").integer(123, 2).end(kConsole);
  textio::write_texts(kConsole, {"next"});
  std::string bytes = console_output();
  const std::string line = "v=***************|**\r\n";
  ASSERT_EQ(bytes.substr(0, line.size()), line);
  // The report is what lies between the first line and the last 6 bytes, "next" and its CR LF.
  std::string report = bytes.substr(line.size(), bytes.size() - line.size() - 6);
  EXPECT_NE(report.find("63"), std::string::npos) << report;
  EXPECT_NE(report.find("output conversion error, unit 6, file "), std::string::npos) << report;
  EXPECT_EQ(report.find("severe"), std::string::npos) << report;
  // Searches again from just behind the first hit; finding nothing shows that the two failed
  // fields share one report.
  EXPECT_EQ(report.find("output conversion error", report.find("output conversion error") + 1),
            std::string::npos)
      << "one report per write: " << report;
  EXPECT_EQ(bytes.substr(bytes.size() - 6), "next\r\n");
}

TEST_F(RecordOutTest, ConversionErrorOnAFileNamesUnitAndPath) {
  textio::open_new(21, "log.txt");
  // Unit 123 does not fit the two columns for the number, so the file gets "**" while the report
  // goes to the error output.
  textio::write_finished_file_line(21, kStamp, 123);
  textio::write_texts(21, {"after"});
  textio::close(21);
  EXPECT_EQ(read_file("log.txt"),
            "     20261213 051016.123 unit ** finalized\r\n"
            "after\r\n");
  EXPECT_NE(error_output().find("output conversion error, unit 21, file " + work_path("log.txt")),
            std::string::npos)
      << error_output();
}

TEST_F(RecordOutTest, FreeFormRecords) {
  // A record holds 80 columns, the first a blank when it starts with a text. So 79 characters of a
  // 100-character text fit, and the other 21 follow in a second record.
  const std::string first79(79, 'a');
  const std::string last21(21, 'b');
  struct Row {
    const char* name;
    std::function<void()> write;
    std::string bytes;
  };
  const std::vector<Row> rows = {
      {"one empty text", [] { textio::write_free(kConsole, {std::string_view("")}); }, " \r\n"},
      {"no items", [] { textio::write_free(kConsole, {}); }, "\r\n"},
      {"no items end an open line",
       [] {
         textio::write_open_text(kConsole, "    =");
         textio::write_free(kConsole, {});
       },
       "    =\r\n"},
      {"text and whole number",
       [] {
         textio::write_free(kConsole, {std::string_view("IX="), std::int64_t{5}});
       },
       " IX=           5\r\n"},
      {"number first, then a text right after it",
       [] {
         textio::write_free(kConsole, {std::int64_t{-7}, std::string_view("ab")});
       },
       "          -7ab\r\n"},
      {"texts follow each other directly",
       [] {
         textio::write_free(kConsole, {std::string_view("a "), std::string_view("b")});
       },
       " a b\r\n"},
      {"100-character text",
       [&] {
         std::string text = first79 + last21;
         textio::write_free(kConsole, {std::string_view(text)});
       },
       " " + first79 + "\r\n " + last21 + "\r\n"},
      {"text that does not fit behind another starts a new record",
       [] {
         // A text that would fit a record of its own is moved whole instead of being split: 1 + 70
         // + 20 columns exceed 80. The temporary strings live until the call returns, so the views
         // stay valid.
         textio::write_free(kConsole, {std::string_view(std::string(70, 'x')),
                                       std::string_view(std::string(20, 'y'))});
       },
       std::string(" ").append(70, 'x').append("\r\n ").append(20, 'y').append("\r\n")},
      {"seventh whole number starts a new record",
       [] {
         // Six numbers of 12 columns take 72; a seventh would need 84.
         textio::write_free(kConsole,
                            {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}, std::int64_t{4},
                             std::int64_t{5}, std::int64_t{6}, std::int64_t{7}});
       },
       "           1           2           3           4           5           6\r\n"
       "           7\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    set_console_input("");
    row.write();
    EXPECT_EQ(console_output(), row.bytes);
  }
}

TEST_F(RecordOutTest, FreeFormRealTakesFifteenColumns) {
  textio::write_free(kConsole, {std::string_view("x="), 0.5f});
  std::string bytes = console_output();
  // The leading blank, "x=", 15 columns for the real and CR LF make 20 bytes. The number of
  // decimals is left open, as the checks below look just for "0.5" and the blank before it.
  ASSERT_EQ(bytes.size(), 1 + 2 + 15 + 2) << bytes;
  EXPECT_EQ(bytes.substr(0, 4), " x= ");
  EXPECT_NE(bytes.find("0.5"), std::string::npos) << bytes;
}

}  // namespace

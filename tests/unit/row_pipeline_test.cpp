// The row pipeline against the one-thread reader: rows over uneven numbers of lines, a failure at
// row k (a bad value, a body that ends early, a line that cannot be read): the same rows in the
// same order, then the same failure, where the one-thread reader meets it. What each row is
// finished into, on whichever thread, is that of the very row handed out.

#include "run/row_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "grid/grid.h"
#include "textio_fixture.h"

namespace {

constexpr int kUnit = 41;
constexpr int kColumns = 30;
constexpr int kRows = 120;  // the ring goes round many times
// The reading thread and the run's alone, and with helpers beside them.
constexpr int kThreadCounts[] = {2, 5};

struct Reading {
  std::vector<std::vector<float>> rows;
  std::optional<textio::RunEnd> failure;
  std::vector<int> stale_results;       // rows whose finished result is not of their values
  std::set<std::thread::id> finishers;  // the threads that finished rows
};

// The finishing of the test: a row's place, the sum of its values and the thread that finished
// it. It takes a while, as lowering and formatting a long row does, so that every thread of the
// pipeline gets rows to work on.
struct Digest {
  std::int64_t row = -1;
  double sum = 0;
  std::thread::id finisher;
};
struct Digesting {
  using Result = Digest;
  static constexpr std::size_t kBytesPerValue = 0;
  Digest make() const { return {}; }
  void operator()(std::int64_t row, std::span<const float> values, Digest& digest) const {
    std::this_thread::sleep_for(std::chrono::microseconds(20));
    digest = {row, std::accumulate(values.begin(), values.end(), 0.0), std::this_thread::get_id()};
  }
};

// A line source that fails, as a read error does, at one line (counted from 0 in the body).
class FailingLines final : public run::LineSource {
 public:
  FailingLines(int unit, std::int64_t failing_line) : lines_(unit), failing_(failing_line) {}
  bool next_line(std::string_view& line) override {
    if (taken_++ == failing_) textio::fail(textio::kReadError, kUnit, "failing line");
    return lines_.next_line(line);
  }

 private:
  run::UnitLines lines_;
  std::int64_t failing_;
  std::int64_t taken_ = 0;
};

// A grid body whose row r is written over lines_of(r) lines; `body_edit` changes the text.
struct Body {
  std::vector<int> lines_of_row;  // lines each row is written over
  std::string text;
  std::int64_t first_line_of(int row) const {
    std::int64_t line = 0;
    for (int r = 0; r < row; ++r) line += lines_of_row[static_cast<std::size_t>(r)];
    return line;
  }
};

Body make_body(int uneven_row, int bad_row, int rows) {
  Body body;
  for (int r = 0; r < rows; ++r) {
    int lines = r == uneven_row ? 3 : (r >= uneven_row && uneven_row >= 0 ? 1 : 2);
    body.lines_of_row.push_back(lines);
    int column = 0;
    for (int line = 0; line < lines; ++line) {
      int values = line + 1 < lines ? kColumns / lines : kColumns - column;
      for (int v = 0; v < values; ++v, ++column) {
        bool bad = r == bad_row && column == 7;
        body.text += bad ? "1.5x" : std::to_string(r) + "." + std::to_string(column % 10) + "25";
        body.text += ' ';
      }
      body.text += "\n";
    }
  }
  return body;
}

class RowPipelineTest : public textio_test::TextioTest {
 protected:
  void write_grid(const Body& body) {
    std::string header = "ncols " + std::to_string(kColumns) + "\nnrows " + std::to_string(kRows) +
                         "\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n";
    textio_test::write_file(work_path("grid.asc"), header + body.text);
  }

  // Reads every row top first on `threads` threads (`failing_line` >= 0: a read error there);
  // with one, row by row on the run's thread.
  Reading read(int threads, std::int64_t failing_line = -1) {
    Reading reading;
    reading.failure = textio_test::run_end_of([&] {
      textio::open_input(kUnit, work_path("grid.asc"));
      grid::GridHeader header;
      grid::GET_HEADGIS(kUnit, header);
      FailingLines lines(kUnit, failing_line);
      std::optional<run::RowPipeline<float, Digesting>> rows;
      rows.emplace(lines, kUnit, header, Digesting{}, threads);
      for (int row = 0; row < header.nrows; ++row) {
        std::span<float> values = rows->next();
        reading.rows.emplace_back(values.begin(), values.end());
        const Digest& digest = rows->result();
        if (digest.row != row || digest.sum != std::accumulate(values.begin(), values.end(), 0.0)) {
          reading.stale_results.push_back(row);
        }
        reading.finishers.insert(digest.finisher);
      }
    });
    textio::close(kUnit);
    return reading;
  }

  static void expect_same(const Reading& got, const Reading& expected, const std::string& name) {
    ASSERT_EQ(got.rows.size(), expected.rows.size()) << name;
    for (std::size_t r = 0; r < got.rows.size(); ++r) {
      ASSERT_EQ(got.rows[r], expected.rows[r]) << name << ", row " << r;
    }
    EXPECT_TRUE(got.stale_results.empty()) << name << ", first at row " << got.stale_results[0];
    ASSERT_EQ(got.failure.has_value(), expected.failure.has_value()) << name;
    if (got.failure) {
      EXPECT_EQ(got.failure->code, expected.failure->code) << name;
      EXPECT_EQ(got.failure->message, expected.failure->message) << name;
    }
  }
};

TEST_F(RowPipelineTest, SameRowsAndFailureAsTheOneThreadReader) {
  struct Case {
    const char* name;
    int uneven_row;  // from this row on, rows take other numbers of lines (-1: none)
    int bad_row;     // a value that does not convert (-1: none)
    int rows;        // rows written (kRows: all)
  };
  const Case cases[] = {
      {"regular", -1, -1, kRows},
      {"uneven from row 0", 0, -1, kRows},
      {"uneven from row 50", 50, -1, kRows},
      {"bad value at row 0", -1, 0, kRows},
      {"bad value at row 77", -1, 77, kRows},
      {"uneven, then a bad value", 40, 90, kRows},
      {"bad value, then uneven", 90, 40, kRows},
      {"the body ends at row 60", -1, -1, 60},
      {"uneven, the body ends at row 100", 30, -1, 100},
  };
  std::size_t most_finishers = 0;  // with helpers, in any one reading
  for (const Case& c : cases) {
    write_grid(make_body(c.uneven_row, c.bad_row, c.rows));
    Reading expected = read(1);
    if (c.bad_row >= 0 || c.rows < kRows) {
      ASSERT_TRUE(expected.failure.has_value()) << c.name;
    } else {
      ASSERT_EQ(expected.rows.size(), static_cast<std::size_t>(kRows)) << c.name;
    }
    for (int threads : kThreadCounts) {
      for (int attempt = 0; attempt < 20; ++attempt) {
        Reading got = read(threads);
        expect_same(got, expected, c.name + (", threads " + std::to_string(threads)));
        if (threads > 2) most_finishers = std::max(most_finishers, got.finishers.size());
      }
    }
  }
  EXPECT_GT(most_finishers, 2u) << "no helper finished a row";
}

// A line that cannot be read fails the row that needs it, after every row before it.
TEST_F(RowPipelineTest, ReadFailureComesAtTheRowThatNeedsTheLine) {
  for (int uneven_row : {-1, 30}) {
    Body body = make_body(uneven_row, -1, kRows);
    write_grid(body);
    Reading whole = read(1);
    for (int failing_row : {1, 29, 31, 64, kRows - 1}) {
      std::string name = "uneven from " + std::to_string(uneven_row) + ", failing at row " +
                         std::to_string(failing_row);
      Reading expected;
      expected.rows.assign(whole.rows.begin(), whole.rows.begin() + failing_row);
      expected.failure =
          textio::RunEnd{textio::kReadError,
                         textio::failure_report(textio::kReadError, kUnit, "failing line", true)};
      // The body's first line is read with the header: the source starts at the second.
      std::int64_t line = body.first_line_of(failing_row) - 1 +
                          body.lines_of_row[static_cast<std::size_t>(failing_row)] - 1;
      for (int threads : kThreadCounts) {
        for (int attempt = 0; attempt < 10; ++attempt) {
          expect_same(read(threads, line), expected, name + ", threads " + std::to_string(threads));
        }
      }
    }
  }
}

}  // namespace

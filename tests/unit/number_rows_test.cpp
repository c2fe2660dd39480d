// Rows of one number form, read as a run reads them, against a plain exact reading of each value.

#include "number_rows.h"

#include <gtest/gtest.h>

#include "textio_fixture.h"

namespace {

using NumberRows = textio_test::TextioTest;

// The reference itself, on values whose floats are known.
TEST_F(NumberRows, ReferenceReadsTheListRules) {
  struct Case {
    const char* text;
    float value;
    int error;
  };
  const Case cases[] = {
      {"1e-05", 1e-05f, 0}, {"2.10e+1", 21.0f, 0},  {".56e-2", 0.0056f, 0},
      {"0.3E1", 3.0f, 0},   {"7.7D-5", 7.7e-5f, 0}, {"-1.25q3", -1250.0f, 0},
      {"+5.", 5.0f, 0},     {"1e39", 0, 64},        {"1e", 0, 64},
      {".", 0, 64},         {"1.5+3", 0, 64},       {"1x", 0, 59},
  };
  for (const Case& c : cases) {
    number_rows::Reading reading = number_rows::reference_reading(c.text);
    EXPECT_EQ(reading.error, c.error) << c.text;
    if (c.error == 0) {
      EXPECT_EQ(reading.value, c.value) << c.text;
    }
  }
}

// A fixed list of seeds: grids of random forms (every exponent letter and sign, 0-3 exponent
// digits, 0-20 decimals, leading and trailing points, fields), rows over one or more lines, one
// value in twelve a byte off its form; on both threads and on one.
TEST_F(NumberRows, EveryValueReadsAsItsExactReading) {
  for (std::uint64_t seed = 1; seed <= 1500; ++seed) {
    number_rows::Choices choices(seed);
    number_rows::Grid grid = number_rows::make_grid(choices);
    textio_test::write_file(work_ / "levels.asc", grid.text);
    for (bool both_threads : {true, false}) {
      std::string difference =
          number_rows::compare(grid, number_rows::read_grid(work_ / "levels.asc", both_threads));
      ASSERT_EQ(difference, "") << "seed " << seed << (both_threads ? ", both threads" : "");
    }
  }
}

}  // namespace

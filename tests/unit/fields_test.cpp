#include "textio/fields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string fixed7(float value) {
  char text[64];
  return std::string(text, textio::format_fixed7(value, text));
}

// glibc's printf rounds the exact binary value, halfway cases to even: the rule we chose.
std::string printf_fixed7(float value) {
  char text[128];
  int length = std::snprintf(text, sizeof text, "%.7f", static_cast<double>(value));
  return std::string(text, static_cast<std::size_t>(length));
}

// The text and both 15-column fields of `value` against the printf text: the real field holds
// it right-aligned or is asterisks; a grid value holds it right-aligned or after one blank.
void expect_like_printf(float value) {
  const std::string text = printf_fixed7(value);
  const std::size_t length = text.size();
  const std::string padded = std::string(length < 15 ? 15 - length : 0, ' ') + text;
  const std::string real_field = length <= 15 ? padded : std::string(15, '*');
  const std::string grid_value = length < 15 ? padded : " " + text;
  char fixed[64];
  char field[15];
  char grid[64];
  std::string_view fixed_text(fixed, textio::format_fixed7(value, fixed));
  bool fits = textio::format_real_field(value, field);
  std::string_view grid_text(grid, textio::format_grid_value(value, grid));
  if (fixed_text == text && fits == (length <= 15) && std::string_view(field, 15) == real_field &&
      grid_text == grid_value) {
    return;  // gtest's assertions are slow over millions of values
  }
  ASSERT_EQ(fixed_text, text) << "bits 0x" << std::hex << std::bit_cast<std::uint32_t>(value);
  ASSERT_EQ(fits, length <= 15) << text;
  ASSERT_EQ(std::string_view(field, 15), real_field);
  ASSERT_EQ(grid_text, grid_value);
}

// The same for a float, its neighbours on either side, and the three negated.
void expect_like_printf_around(float nearest) {
  for (float value : {std::nextafter(nearest, 0.0f), nearest, std::nextafter(nearest, INFINITY)}) {
    expect_like_printf(value);
    expect_like_printf(-value);
  }
}

TEST(RealFormatting, MatchesPrintfOnRandomFloatsBelow1e8) {
  std::mt19937 random(20261213);
  int checked = 0;
  while (checked < 300'000) {
    float value = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    if (!(std::fabs(value) < 1e8f)) continue;  // NaN, infinities and wide values
    expect_like_printf(value);
    ++checked;
  }
}

// The floats nearest to each halfway point (k + 0.5) * 1e-7 and their neighbours: where a
// rounding that is not exact goes wrong.
TEST(RealFormatting, MatchesPrintfAroundSeventhDecimalBoundaries) {
  auto check_around = [](double point) { expect_like_printf_around(static_cast<float>(point)); };
  auto halfway = [](std::int64_t k) { return (static_cast<double>(k) + 0.5) * 1e-7; };
  for (std::int64_t k = 0; k < 50'000; ++k) check_around(halfway(k));
  // Below 1 floats lie closer than 10^-7, so each halfway point has floats on both sides.
  std::mt19937_64 random(7);
  std::uniform_int_distribution<std::int64_t> below_two(50'000, 20'000'000);
  for (int i = 0; i < 100'000; ++i) check_around(halfway(below_two(random)));
  std::uniform_int_distribution<std::int64_t> wide(20'000'000, 1'000'000'000'000'000);
  for (int i = 0; i < 20'000; ++i) check_around(halfway(wide(random)));
}

// The floats around the whole numbers (all up to 10^5, every seventh up to 10^6) and around the
// powers of two, where the whole part and the decimals are split.
TEST(RealFormatting, MatchesPrintfAroundWholeNumbers) {
  for (int whole = 1; whole <= 1'000'000; whole += whole < 100'000 ? 1 : 7) {
    expect_like_printf_around(static_cast<float>(whole));
  }
  for (int exponent = -30; exponent < 27; ++exponent) {
    expect_like_printf_around(std::ldexp(1.0f, exponent));
  }
}

// A float with exactly 8 binary fraction bits ends in ...5 at the 8th decimal: an exact tie.
TEST(RealFormatting, RoundsExactTiesToEven) {
  EXPECT_EQ(fixed7(1.00390625f), "1.0039062");  // 1 + 1/256
  EXPECT_EQ(fixed7(1.01171875f), "1.0117188");  // 1 + 3/256
  EXPECT_EQ(fixed7(-0.00390625f), "-0.0039062");
  for (std::int32_t n = 1; n < (1 << 18); n += 2)
    expect_like_printf(static_cast<float>(n) / 256.0f);
}

TEST(FormatRealField, FifteenColumnsSevenDecimals) {
  struct Row {
    const char* name;
    float value;
    const char* field;
    bool fits;
  };
  const Row rows[] = {
      {"half", 0.5f, "      0.5000000", true},
      {"floor level", -0.2f, "     -0.2000000", true},
      {"no-data", -9999.0f, "  -9999.0000000", true},
      {"zero", 0.0f, "      0.0000000", true},
      {"seven digits, no blank", 1234567.0f, "1234567.0000000", true},
      {"largest below 10^7", 9999999.0f, "9999999.0000000", true},
      {"rounds up to 10^7", 9999999.99999999f, "***************", false},  // the float 10^7
      {"negative seven digits", -999999.0f, "-999999.0000000", true},
      {"negative wider", -1234567.0f, "***************", false},
      {"eight digits", 12345678.0f, "***************", false},
      {"tiny rounds to zero", 0.00000004f, "      0.0000000", true},
      {"tiny rounds up", 0.00000005f, "      0.0000001", true},  // the float is above 5e-8
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    char field[15];
    EXPECT_EQ(textio::format_real_field(row.value, field), row.fits);
    EXPECT_EQ(std::string_view(field, 15), row.field);
  }
}

// A grid value never turns into asterisks: a text of 15 or more characters gets one blank.
TEST(FormatGridValue, WideValuesKeepOneBlank) {
  struct Row {
    const char* name;
    float value;
    const char* text;
  };
  const Row rows[] = {
      {"half", 0.5f, "      0.5000000"},
      {"fourteen characters", -99999.5f, " -99999.5000000"},
      {"fifteen characters", -999999.0f, " -999999.0000000"},
      {"seven digits", 1234567.0f, " 1234567.0000000"},
      {"eight digits", 12345678.0f, " 12345678.0000000"},
      {"negative nine digits", -123456792.0f, " -123456792.0000000"},
      {"lowest float", -3.4028234663852886e38f,
       " -340282346638528859811704183484516925440.0000000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    char text[64];
    EXPECT_EQ(std::string_view(text, textio::format_grid_value(row.value, text)), row.text);
  }
}

// Four values at once give the bytes of four single values, or refuse; they take every four
// levels of a grid's usual range. The values come from around the edges of that range, the
// whole-number and decimal boundaries, zeros of both signs, and random floats of every size.
TEST(FormatGridValue, FourAtOnceAsFourSingleValues) {
  std::vector<float> values = {0.0f, -0.0f, 1e-8f, -4.9999997e-8f, 5e-8f, 9.99999999f, 10.0f};
  for (float edge : {429.4967295f, 429.49673f, 9999.99999995f, 99999.5f, 99999.99f, 1e5f, 1e6f,
                     1e7f}) {
    for (float value : {std::nextafter(edge, 0.0f), edge, std::nextafter(edge, INFINITY)}) {
      values.push_back(value);
      values.push_back(-value);
    }
  }
  values.insert(values.end(), {INFINITY, -INFINITY, NAN});
  std::mt19937 random(4);
  std::uniform_real_distribution<float> level(-430.0f, 430.0f);
  std::uniform_real_distribution<float> wide_level(-110'000.0f, 110'000.0f);
  for (int i = 0; i < 300'000; ++i) {
    values.push_back(i % 3 == 0   ? level(random)
                     : i % 3 == 1 ? wide_level(random)
                                  : std::bit_cast<float>(static_cast<std::uint32_t>(random())));
  }
  int taken = 0;
  for (std::size_t i = 0; i + 4 <= values.size(); ++i) {
    char four[60];
    char twin[60];
    bool scalar = textio::format_four_grid_values<textio::Lanes::kScalar>(&values[i], twin);
    if (!textio::format_four_grid_values(&values[i], four)) continue;
    ++taken;
    std::string singles;
    for (std::size_t k = i; k < i + 4; ++k) {
      char text[64];
      singles.append(text, textio::format_grid_value(values[k], text));
    }
    ASSERT_EQ(std::string_view(four, 60), singles) << "from value " << i;
    // The scalar twin takes at least what the vector path takes, and writes the same.
    ASSERT_TRUE(scalar) << "from value " << i;
    ASSERT_EQ(std::string_view(twin, 60), singles) << "from value " << i;
  }
  // Every four levels that all lie below 99999 in magnitude are taken.
  for (std::size_t i = 0; i + 4 <= values.size(); ++i) {
    auto below_99999 = [](float v) { return std::fabs(v) < 99999; };
    char four[60];
    if (std::all_of(&values[i], &values[i] + 4, below_99999)) {
      ASSERT_TRUE(textio::format_four_grid_values(&values[i], four)) << values[i];
    }
  }
  EXPECT_GT(taken, 50'000);
}

TEST(FormatIntegerField, RightAlignedOrAsterisks) {
  struct Row {
    std::int32_t value;
    int width;
    const char* field;
    bool fits;
  };
  const Row rows[] = {
      {5, 2, " 5", true},
      {27, 2, "27", true},
      {123, 2, "**", false},
      {-5, 2, "-5", true},
      {-10, 2, "**", false},
      {0, 12, "           0", true},
      {-2147483648, 12, " -2147483648", true},
      {2147483647, 12, "  2147483647", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.value) + " in " + std::to_string(row.width));
    char field[16];
    EXPECT_EQ(textio::format_integer_field(row.value, row.width, field), row.fits);
    EXPECT_EQ(std::string_view(field, static_cast<std::size_t>(row.width)), row.field);
  }
}

TEST(ParseFixedFieldReal, RuleTable) {
  struct Row {
    const char* source;
    float value;
    int error;
  };
  const Row rows[] = {
      {"0.1", 0.1f, 0},
      {"-0.2", -0.2f, 0},
      {"1", 0.0000001f, 0},  // without a point the last 7 digits are decimals
      {"15", 0.0000015f, 0},
      {"-25", -0.0000025f, 0},
      {"250", 0.000025f, 0},
      {"1.5E2", 150.0f, 0},
      {"1.5e+2", 150.0f, 0},
      {"1.5D2", 150.0f, 0},
      {"1.5d2", 150.0f, 0},
      {"1.5Q-1", 0.15f, 0},
      {"1.5q1", 15.0f, 0},
      {"1.5+2", 150.0f, 0},  // a sign alone starts the exponent
      {"1.5-1", 0.15f, 0},
      {"15E2", 0.00015f, 0},  // implied decimals first, then the exponent
      {"", 0.0f, 0},
      {"               ", 0.0f, 0},
      {"0.5,7", 0.5f, 0},
      {",5", 0.0f, 0},  // the comma leaves an empty field
      {" 0.5", 0.5f, 0},
      {"1 2. 5", 12.5f, 0},                         // blanks anywhere are ignored
      {"              5", 0.0000005f, 0},           // column 15 is still in the field
      {"               0.5", 0.0f, 0},              // begins in column 16: not seen
      {"12345.678901234999", 12345.678901234f, 0},  // cut after 15 characters
      {"0.5 m", 0.0f, 64},
      {"abc", 0.0f, 64},
      {"1.2.3", 0.0f, 64},
      {"-", 0.0f, 64},
      {".", 0.0f, 64},
      {"1.5E", 0.0f, 64},
      {"1.5E+", 0.0f, 64},
      {"E5", 0.0f, 64},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("\"") + row.source + "\"");
    float value = -1.0f;
    EXPECT_EQ(textio::parse_fixed_field_real(row.source, value), row.error);
    if (row.error == 0) {
      EXPECT_EQ(value, row.value);
    }
  }
}

}  // namespace

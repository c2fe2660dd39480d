#include "textio/plain_values.h"
#include "textio/exact_number.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "textio/digit_words.h"
#include "textio/fields.h"
#include "textio/record_in.h"
#include "textio/run_end.h"

namespace {

// The text of `value` in one of the forms that grids are written in.
std::string in_form(const char* format, double value) {
  char text[64];
  int length = std::snprintf(text, sizeof text, format, value);
  return std::string(text, static_cast<std::size_t>(length));
}

// The text of a level as this program writes it in a grid (15 columns, wider ones after a blank).
std::string grid_text(float value) {
  char text[64];
  return std::string(text, textio::format_grid_value(value, text));
}

// Floats of every size and both signs: a third of them levels of a grid's range, a third such
// levels a power of ten from 10 to 10^10 smaller.
std::vector<float> sample_floats(std::size_t count) {
  std::mt19937 random(12);
  std::uniform_real_distribution<float> level(-10.0f, 10.0f);
  std::vector<float> values;
  while (values.size() < count) {
    float value;
    switch (values.size() % 3) {
      case 0: value = level(random); break;
      case 1: value = level(random) / std::pow(10.0f, static_cast<float>(1 + random() % 10)); break;
      default: value = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    }
    if (std::isfinite(value)) values.push_back(value);
  }
  return values;
}

// Every common way of writing a level reads as the float nearest to its text, as strtof says,
// alone and in a line of such values.
TEST(PlainValues, CommonFormsRoundToTheNearestFloat) {
  struct Form {
    const char* name;
    const char* format;
    const char* separator;
  };
  const Form forms[] = {
      {"GDAL Float32 text", "%.20g", " "},  // the exact expansion of a float, up to 20 digits
      {"numpy savetxt", "%.18e", " "},
      {"15-column fields", "%15.7f", " "},    // with the blank a wide value gets
      {"this program's grids", nullptr, ""},  // grid_text's fields side by side
      {"4 decimals", "%.4f", " "},
      {"plain integers", "%.0f", " "},
      {"17 significant digits", "%.16e", ","},
  };
  std::vector<float> values = sample_floats(100'000);
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    std::vector<std::string> texts;
    std::string line;
    for (float value : values) {
      texts.push_back(form.format == nullptr ? grid_text(value)
                                             : in_form(form.format, static_cast<double>(value)));
      line += texts.back() + form.separator;
    }
    std::vector<float> read(texts.size());
    ASSERT_EQ(textio::read_list(line, std::span(read)), 0);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      float expected = std::strtof(texts[i].c_str(), nullptr);
      ASSERT_EQ(read[i], expected) << texts[i];
      float alone = 0;
      std::string_view token = texts[i];
      token.remove_prefix(token.find_first_not_of(' '));
      ASSERT_EQ(textio::parse_real_value(token, alone), textio::NumberFault::kNone) << texts[i];
      ASSERT_EQ(std::bit_cast<std::uint32_t>(alone), std::bit_cast<std::uint32_t>(expected))
          << texts[i];
    }
  }
}

TEST(PlainValues, LongAndExponentTokens) {
  struct Row {
    const char* text;
    float value;
    int error;
  };
  const Row rows[] = {
      {"1.0372999906539916992", 1.0373f, 0},
      {"1.037299990653991699e+00", 1.0373f, 0},
      {"-9999.0000000", -9999.0f, 0},
      {"+12.3456789", 12.3456789f, 0},
      {"00000000001.5", 1.5f, 0},
      {"5.e1", 50.0f, 0},
      {".5E-1", 0.05f, 0},
      {"16777217", 16777216.0f, 0},             // halfway between two floats: to even
      {"1.000000059604644775390625", 1.0f, 0},  // 1 + 2^-24, halfway: to even
      {"1.0000000596046447753906250000001", 1.00000012f, 0},
      {"1.0000000596046447753906249999999e0", 1.0f, 0},
      {"-9.999000000000000000e+03", -9999.0f, 0},
      {"3.557100000000000151e+001", 35.571f, 0},  // three exponent digits
      {"3.5571000000000001509e0", 3.5571f, 0},    // one exponent digit
      {"3.55710000000000015099999999", 3.5571f, 0},
      {"1.0372999906539917", 1.0373f, 0},  // sixteen decimals, as many as the long readers need
      {"-1.0372999906539917", -1.0373f, 0},
      {"0.03730000182986259", 0.0373f, 0},
      {"1.0372999906539917e+00", 1.0373f, 0},
      {"3.557100000000000151e+0x", 0.0f, 59},
      {"1.5D2", 150.0f, 0},                     // not E: the slow path
      {"1e-50", 0.0f, 0},                       // below the smallest float: zero
      {"1.401298464324817e-45", 0x1p-149f, 0},  // the smallest float
      {"3.4028235677973366e38", 3.4028235e38f, 0},
      {"3.5e38", 0.0f, 64},  // beyond the largest float
      {"1.5e", 0.0f, 64},
      {"1.5e+", 0.0f, 64},
      {"1.5ex", 0.0f, 59},
  };
  // Alone, before another value, and with room behind them for the readers that take words.
  const std::string room(32, ' ');
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    for (const std::string& after : {std::string(), std::string(" 7"), " 7" + room}) {
      float values[2] = {-1.0f, -1.0f};
      std::string line = row.text + after;
      int status = textio::read_list(line, std::span(values, after.empty() ? 1 : 2),
                                     textio::ReadMode::kErrorStatus);
      EXPECT_EQ(status, row.error);
      if (row.error == 0) {
        EXPECT_EQ(values[0], row.value);
        if (!after.empty()) {
          EXPECT_EQ(values[1], 7.0f);
        }
      }
    }
  }
  float negative_zero = 1.0f;
  ASSERT_EQ(textio::read_list("-0.0000000000000000000", std::span(&negative_zero, 1)), 0);
  EXPECT_TRUE(std::signbit(negative_zero));
}

// Decimals at and near the points halfway between neighbouring floats, written out in full
// (up to 40 significant digits) or to 17, 19 and 20, read as strtof reads them: alone, and with
// room behind them for the readers that take words.
TEST(PlainValues, NearHalfwayPointsRoundAsStrtof) {
  const std::string room(32, ' ');
  // Besides the samples, runs of neighbouring floats just above 0.1 and 1, where the digits that
  // the long readers leave off weigh most against a double's last place.
  std::vector<float> values = sample_floats(50'000);
  for (float value : {0.1f, 1.0f}) {
    for (int n = 0; n < 20'000; ++n, value = std::nextafter(value, INFINITY)) {
      values.push_back(value);
    }
  }
  for (float value : values) {
    double halfway =
        (static_cast<double>(value) + static_cast<double>(std::nextafter(value, INFINITY))) / 2;
    std::string exact = in_form("%.40g", halfway);
    for (const std::string& text :
         {exact, exact + "1", in_form("%.17g", halfway),
          in_form("%.17g", std::nextafter(halfway, 0.0)), in_form("%.20g", halfway),
          in_form("%.20g", std::nextafter(halfway, INFINITY)), in_form("%.18e", halfway),
          in_form("%.18e", std::nextafter(halfway, INFINITY))}) {
      float expected = std::strtof(text.c_str(), nullptr);
      if (std::isinf(expected)) continue;  // beyond the floats: a conversion error
      for (const std::string& line : {text, text + room}) {
        float read = 0;
        ASSERT_EQ(textio::read_list(line, std::span(&read, 1), textio::ReadMode::kErrorStatus), 0)
            << text;
        ASSERT_EQ(read, expected) << text;
      }
    }
  }
}

// A line of plain values in runs of one layout, broken by values of other layouts, other
// separators and spellings that end a run.
std::string mixed_line(std::mt19937_64& random, bool whole_numbers) {
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<std::uint64_t>(n)); };
  const char* separators[] = {" ", " ", " ", "   ", "\t", ", ", " 1.5D0 ", " 2*3 "};
  std::string line;
  for (int run = 0; run < 2000; ++run) {
    bool negative = below(3) == 0;
    int whole_digits = 1 + below(4);
    int decimals = whole_numbers ? 0 : below(6);
    int values = 1 + below(12);
    if (!whole_numbers && below(4) == 0) {  // 15-column fields side by side, up to 7 whole digits
      for (int v = 0; v < values; ++v) {
        double whole = below(10'000'000) / std::pow(10.0, 7 - (whole_digits + below(4)));
        double value = whole + below(10'000'000) / 1e7;
        std::string field = in_form("%15.7f", negative ? -value : value);
        if (below(3) == 0) field[static_cast<std::size_t>(below(15))] = "- .+1"[below(5)];  // bad
        line += field;
      }
      line += separators[below(8)];
      continue;
    }
    if (!whole_numbers && below(4) == 0) {  // short exponents, some scaled beyond 10^10
      const char* exponent_signs[] = {"+", "-", ""};
      std::string exponent_start = std::string(1, "eE"[below(2)]) + exponent_signs[below(3)];
      for (int v = 0; v < values; ++v) {
        if (negative) line += '-';
        line += static_cast<char>('0' + below(10));
        if (decimals > 0) line += '.';
        for (int d = 0; d < std::min(decimals, 3); ++d) line += static_cast<char>('0' + below(10));
        line += exponent_start;
        int exponent = below(13);
        if (exponent < 10 && below(2) == 0) line += '0';
        line += std::to_string(exponent);
        line += v + 1 < values ? " " : separators[below(8)];
      }
      continue;
    }
    for (int v = 0; v < values; ++v) {
      if (negative) line += '-';
      for (int d = 0; d < whole_digits; ++d) line += static_cast<char>('0' + below(10));
      if (decimals > 0) line += '.';
      for (int d = 0; d < decimals; ++d) line += static_cast<char>('0' + below(10));
      line += v + 1 < values ? " " : separators[below(whole_numbers ? 6 : 8)];
    }
  }
  return line + std::string(20, ' ');
}

// The vector path and its scalar twin take the same values and stop at the same place.
template <class T>
void expect_twins_agree(bool whole_numbers) {
  std::mt19937_64 random(whole_numbers ? 3 : 5);
  for (int trial = 0; trial < 20; ++trial) {
    std::string line = mixed_line(random, whole_numbers);
    const char* vector_at = line.data();
    const char* scalar_at = line.data();
    const char* end = line.data() + line.size();
    std::vector<T> vector_values(line.size()), scalar_values(line.size());
    std::size_t vector_count = 0, scalar_count = 0;
    while (vector_at < end) {
      std::size_t room = vector_values.size() - vector_count;
      std::size_t taken = textio::take_plain_values<textio::Lanes::kVector>(
          vector_at, end, &vector_values[vector_count], room);
      std::size_t twin = textio::take_plain_values<textio::Lanes::kScalar>(
          scalar_at, end, &scalar_values[scalar_count], room);
      ASSERT_EQ(taken, twin);
      ASSERT_EQ(vector_at, scalar_at);
      vector_count += taken;
      scalar_count += twin;
      if (taken == 0) scalar_at = ++vector_at;  // past what neither takes
    }
    ASSERT_GT(vector_count, 10'000u);
    ASSERT_EQ(vector_values, scalar_values);
  }
}

TEST(PlainValues, VectorPathAgreesWithItsScalarTwin) {
  expect_twins_agree<float>(false);
  expect_twins_agree<std::int32_t>(true);
}

// Sixteen digits read at once, in vector lanes and by the scalar twin: the value of a run of
// digits, and a refusal wherever one character is anything else, the bytes next to '0' and '9'
// among them.
TEST(PlainValues, SixteenDigitsAtOnce) {
  std::mt19937_64 random(11);
  const char others[] = {'0' - 1, '9' + 1, ' ', '.', '-', 'e', '\0', '\x80', '\xB0', '\xFF'};
  for (int trial = 0; trial < 20'000; ++trial) {
    std::string text(16, '0');
    for (char& c : text) c = static_cast<char>('0' + random() % 10);
    std::uint64_t plain = 0;
    for (char c : text) plain = plain * 10 + static_cast<std::uint64_t>(c - '0');
    bool spoilt = trial % 2 == 1;
    if (spoilt) text[random() % 16] = others[random() % std::size(others)];
    std::uint64_t vector_value = 0, scalar_value = 0;
    bool vector = textio::sixteen_digits_value<textio::Lanes::kVector>(text.data(), vector_value);
    bool scalar = textio::sixteen_digits_value<textio::Lanes::kScalar>(text.data(), scalar_value);
    ASSERT_EQ(vector, !spoilt) << text;
    ASSERT_EQ(scalar, !spoilt) << text;
    if (!spoilt) {
      ASSERT_EQ(vector_value, plain) << text;
      ASSERT_EQ(scalar_value, plain) << text;
    }
  }
}

}  // namespace

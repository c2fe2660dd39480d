/*
 * Checks exact decimal arithmetic, and the placing of one grid on another that rests on it. Tables
 * pin down how texts parse and print; after that, random decimals and grids go through the
 * scaled-integer code and through a separate rational reference, and the two must agree exactly,
 * with no tolerance. The random generators build their inputs with the parser itself, so a parser
 * failure can show up in the later tests too. Seeds are fixed, which makes a failing case
 * repeatable.
 */
#include "grid/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "grid/grid.h"

namespace {

using grid::Decimal;
using grid::Wide;

// A plain rational number, kept in lowest terms with a positive denominator: the reference that
// the scaled integers are held against.
struct Rational {
  Wide num = 0;
  Wide den = 1;

  // Euclid's algorithm, with the sign of `a` dropped first. A zero numerator gives the
  // denominator, which turns 0/1000 into 0/1; two zeros give 1, so the caller never divides by
  // zero.
  static Wide gcd(Wide a, Wide b) {
    if (a < 0) a = -a;
    while (b != 0) {
      Wide r = a % b;
      a = b;
      b = r;
    }
    return a == 0 ? 1 : a;
  }
  // Brings a fraction to its one normal form, sign on the numerator: 6/-4 becomes -3/2. Equality
  // and ordering below depend on it.
  static Rational of(Wide num, Wide den) {
    if (den < 0) num = -num, den = -den;
    Wide g = gcd(num, den);
    return {num / g, den / g};
  }
  // Units over ten to the scale: {1677395, 1} is 1677395/10, reduced to 335479/2.
  static Rational of(const Decimal& d) {
    Wide den = 1;
    for (int n = 0; n < d.scale; ++n) den *= 10;
    return of(d.units, den);
  }
  Rational operator-(const Rational& o) const { return of(num * o.den - o.num * den, den * o.den); }
  Rational operator+(const Rational& o) const { return of(num * o.den + o.num * den, den * o.den); }
  Rational operator*(std::int64_t k) const { return of(num * k, den); }
  Rational operator/(const Rational& o) const { return of(num * o.den, den * o.num); }
  // Comparing the parts is enough, because equal values have equal parts in lowest terms.
  bool operator==(const Rational& o) const { return num == o.num && den == o.den; }
  // Truncated toward zero.
  std::int64_t truncated() const { return static_cast<std::int64_t>(num / den); }
};

// Scale 0 makes the decimal writer print a plain whole number.
std::string text(Wide value) { return grid::decimal_text(Decimal{value, 0}); }

TEST(Decimal, ParsesTheTextsOfGridHeaders) {
  struct Row {
    const char* text;
    std::optional<Decimal> value;
  };
  const Row rows[] = {
      {"167739.5", Decimal{1677395, 1}},
      {"167739.500000000000", Decimal{1677395, 1}},  // GDAL's %.12f
      {"0.00083333335", Decimal{83333335, 11}},
      {"0.000833333350", Decimal{83333335, 11}},
      {"-0.960588", Decimal{-960588, 6}},
      {"1067266.8", Decimal{10672668, 1}},
      {"1.000000000000000000e+00", Decimal{1, 0}},  // numpy's savetxt
      {"-9.999000000000000000e+03", Decimal{-9999, 0}},
      {"8.333333333333334e-05", Decimal{8333333333333334, 20}},  // Python's repr of 1/12000
      {"1E3", Decimal{1000, 0}},
      {"2.5d-1", Decimal{25, 2}},
      {"+4.5Q0", Decimal{45, 1}},
      {"2*12.5", Decimal{125, 1}},  // a repeat count
      {".5", Decimal{5, 1}},
      {"5.", Decimal{5, 0}},
      {"-0.000", Decimal{0, 0}},
      {"0e999999", Decimal{0, 0}},
      {"123456789012345678901234567890123456789", std::nullopt},  // 39 digits
      {"1e39", std::nullopt},
      {"1e-39", std::nullopt},
      {"nan", std::nullopt},
      {"-Infinity", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {".", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"1.2.3", std::nullopt},
      {"12abc", std::nullopt},
      {"1+3", std::nullopt},  // a sign exponent is no list value
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    std::optional<Decimal> value = grid::parse_decimal(row.text);
    // Stops here on a mismatch, so that both sides can be dereferenced once `value` is known to be
    // set.
    ASSERT_EQ(value.has_value(), row.value.has_value());
    if (value) {
      EXPECT_TRUE(*value == *row.value) << text(value->units) << " e-" << value->scale;
    }
  }
  // 38 digits, the most that 128 bits hold.
  std::optional<Decimal> most = grid::parse_decimal(std::string(38, '9'));
  ASSERT_TRUE(most.has_value());
  EXPECT_EQ(text(most->units), std::string(38, '9'));
}

TEST(Decimal, WritesTheShortestDecimalText) {
  struct Row {
    Decimal value;
    const char* text;
  };
  const Row rows[] = {
      {{1677395, 1}, "167739.5"},
      {{45, 6}, "0.000045"},
      {{-960588, 6}, "-0.960588"},
      {{-3, 0}, "-3"},
      {{0, 0}, "0"},
      {{-5, 1}, "-0.5"},
      {{83333335, 11}, "0.00083333335"},
      {{1, 20}, "0.00000000000000000001"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(grid::decimal_text(row.value), row.text);
    // The text reads back to the same value.
    std::optional<Decimal> back = grid::parse_decimal(row.text);
    ASSERT_TRUE(back.has_value()) << row.text;
    EXPECT_TRUE(*back == row.value) << row.text;
  }
}

// A decimal of up to 12 decimals and 10 significant digits, as grid headers hold them.
Decimal random_decimal(std::mt19937_64& random, bool positive) {
  // Cell sizes ask for `positive`, which starts the range at 1: a size of zero would become a
  // divisor in the placing.
  std::uniform_int_distribution<std::int64_t> units(positive ? 1 : -9999999999, 9999999999);
  std::uniform_int_distribution<int> scale(0, 12);
  int s = scale(random);
  // Units 2500 with scale 3 become "2500e-3", that is 2.5. Ten digits and twelve decimals stay
  // well inside what the parser accepts, so the result is dereferenced unchecked.
  return *grid::parse_decimal(text(units(random)) + "e-" + std::to_string(s));
}

TEST(Decimal, HalfAndDifferenceAgreeWithRationals) {
  std::mt19937_64 random(22);
  for (int n = 0; n < 20000; ++n) {
    Decimal a = random_decimal(random, false);
    Decimal b = random_decimal(random, false);
    SCOPED_TRACE(grid::decimal_text(a) + " and " + grid::decimal_text(b));
    Decimal half = grid::half(a);
    // Doubling the half, rather than halving the reference, shows that no digit was lost.
    EXPECT_TRUE(Rational::of(half) * 2 == Rational::of(a));
    std::optional<Decimal> difference = grid::difference(a, b);
    ASSERT_TRUE(difference.has_value());
    EXPECT_TRUE(Rational::of(*difference) == Rational::of(a) - Rational::of(b));
    // One value, one representation.
    EXPECT_TRUE(*grid::parse_decimal(grid::decimal_text(*difference)) == *difference);
  }
}

grid::GridHeader random_grid(std::mt19937_64& random) {
  grid::GridHeader header;
  std::uniform_int_distribution<std::int32_t> count(1, 50);
  header.ncols = count(random);
  header.nrows = count(random);
  header.xllcorner = random_decimal(random, false);
  header.yllcorner = random_decimal(random, false);
  header.dx = random_decimal(random, true);
  header.dy = random_decimal(random, true);
  return header;
}

// Every corner of a level grid placed on the mask as the run places it (in scaled integers)
// and in rationals: the column and row that hold it, truncated toward zero, and the fit check.
TEST(Placing, AgreesWithRationals) {
  std::mt19937_64 random(2022);
  // Serves both as a three-in-four chance (`> 0`) and as the choice among the four corner shifts.
  std::uniform_int_distribution<int> near(0, 3);
  std::int64_t inside_cells = 0;
  for (int n = 0; n < 600; ++n) {
    grid::GridHeader mask = random_grid(random);
    grid::GridHeader level = random_grid(random);
    // Mostly near the mask: its own cells and corners, or shifted by half or a quarter cell,
    // where truncation decides.
    auto near_corner = [&](const Decimal& corner, const Decimal& size) {
      // For a corner at 100 and a size of 10 the four results are 100, 95, 97.5 and 90.
      switch (near(random)) {
        case 0: return corner;
        case 1: return *grid::difference(corner, grid::half(size));
        case 2: return *grid::difference(corner, grid::half(grid::half(size)));
        default: return *grid::difference(corner, size);
      }
    };
    if (near(random) > 0) {
      // Grids with the mask's cell sizes are needed often, since the fit check can only hold for
      // those. The sizes must be set before the corners, which are shifted by parts of them.
      if (near(random) > 0) {
        level.dx = mask.dx;
        level.dy = mask.dy;
      }
      level.xllcorner = near_corner(mask.xllcorner, level.dx);
      level.yllcorner = near_corner(mask.yllcorner, level.dy);
    }
    std::optional<grid::Placing> placing = grid::placing(level, mask);
    // Must succeed for all these grids: two halvings add at most two decimals to the twelve, far
    // from the 128-bit limit.
    ASSERT_TRUE(placing.has_value());
    const grid::Placing& p = *placing;
    Rational mx = Rational::of(mask.xllcorner), my = Rational::of(mask.yllcorner);
    Rational mdx = Rational::of(mask.dx), mdy = Rational::of(mask.dy);
    for (std::int64_t row = 0; row < level.nrows; ++row) {
      for (std::int64_t column = 0; column < level.ncols; ++column) {
        Rational x = Rational::of(level.xllcorner) + Rational::of(level.dx) * column;
        Rational y = Rational::of(level.yllcorner) + Rational::of(level.dy) * row;
        // Columns count from 1 and rows from 0. Truncation toward zero lets points less than one
        // cell left of the mask fall in column 1: with a corner at 100 and size 10, x = 95 gives
        // -0.5, then 0, then column 1, while x = 90 gives -1 and column 0, outside.
        std::int64_t ixpos = ((x - mx) / mdx).truncated() + 1;
        std::int64_t iypos = ((y - my) / mdy).truncated();
        bool inside = ixpos >= 1 && ixpos <= mask.ncols && iypos >= 0 && iypos < mask.nrows;
        std::int64_t cell = 0;
        bool placed_inside = false;
        grid::RASNR2(p.mask_xllcorner, p.mask_yllcorner, p.mask_dx, p.mask_dy, mask.ncols,
                     mask.nrows, p.xllcorner + p.dx * column, p.yllcorner + p.dy * row, cell,
                     placed_inside);
        ASSERT_EQ(placed_inside, inside) << n << " " << row << " " << column;
        if (inside) {
          // Cells are numbered from 1 along the bottom row and then upward: with 5 columns, row 2
          // and column 3 make cell 13. The number is compared only for points inside.
          ASSERT_EQ(cell, mask.ncols * iypos + ixpos);
          ++inside_cells;
        }
      }
    }
    // Cross-multiplying keeps the direction of the comparison because denominators are positive:
    // 1/2 <= 2/3 becomes 3 <= 4.
    auto le = [](const Rational& a, const Rational& b) { return a.num * b.den <= b.num * a.den; };
    Rational lx = Rational::of(level.xllcorner), ly = Rational::of(level.yllcorner);
    // The level's lower left corner must lie at or before the mask's, its upper right corner at or
    // beyond it, and the cell sizes must be equal.
    bool covers = le(lx, mx) && le(ly, my) &&
                  le(mx + mdx * mask.ncols, lx + Rational::of(level.dx) * level.ncols) &&
                  le(my + mdy * mask.nrows, ly + Rational::of(level.dy) * level.nrows) &&
                  level.dx == mask.dx && level.dy == mask.dy;
    EXPECT_EQ(grid::covers(level, mask), covers) << n;
  }
  // Guards the test itself: if the random grids seldom met the mask, the cell numbers would go
  // almost unchecked.
  EXPECT_GT(inside_cells, 100000);
}

// Values that 128 bits cannot place are refused, not wrapped around.
TEST(Placing, RefusesWhatItCannotHoldExactly) {
  grid::GridHeader mask;
  mask.ncols = mask.nrows = 2147483647;
  mask.xllcorner = mask.yllcorner = Decimal::whole(2147483647);
  mask.dx = mask.dy = Decimal::whole(2147483647);
  grid::GridHeader level = mask;
  EXPECT_TRUE(grid::placing(level, mask).has_value());
  // Bringing 2147483647 to 29 decimals takes about 2.1e38, past the signed 128-bit limit of about
  // 1.7e38. The same mask was placed just above, so this cell size alone causes the refusal.
  level.dx = *grid::parse_decimal("0.00000000000000000000000000001");  // 29 decimals
  EXPECT_FALSE(grid::placing(level, mask).has_value());
  EXPECT_FALSE(grid::covers(level, mask));
}

}  // namespace

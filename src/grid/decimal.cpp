/*
 * Does exact decimal arithmetic on a 128-bit integer and a power of ten, so that corners and cell
 * sizes suffer no binary rounding. Text enters through parse_decimal, and decimal_text turns a
 * value back into text. Results that are Decimals pass through canonical, on which the
 * field-by-field equality relies. Two values are subtracted after scaled has brought them to the
 * same power of ten. Parsing, scaling, subtraction and ceiling return nothing when a number does
 * not fit.
 */
#include "grid/decimal.h"

#include <algorithm>

#include "textio/text_classes.h"

namespace grid {
namespace {

constexpr int kMaxDigits = 38;  // 10^38 - 1 < 2^127

// A count of zero or below leaves the value as it is. After a failure the value is no longer
// usable.
bool times_ten(Wide& value, int times) {
  for (int n = 0; n < times; ++n) {
    if (__builtin_mul_overflow(value, Wide{10}, &value)) return false;
  }
  return true;
}

// Drops the trailing zeros of the units while the scale allows.
Decimal canonical(Wide units, int scale) {
  // For example, 1500 at scale 2 becomes 15 at scale 0.
  while (scale > 0 && units % 10 == 0) {
    units /= 10;
    --scale;
  }
  if (units == 0) scale = 0;
  return {units, scale};
}

}  // namespace

std::optional<Decimal> parse_decimal(std::string_view text) {
  if (std::size_t star = text.find('*'); star != std::string_view::npos) {
    text.remove_prefix(star + 1);
  }
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  Wide units = 0;
  int digits = 0;  // significant digits taken into the units
  int scale = 0;
  bool any_digit = false;
  auto take = [&](char c, bool fraction) {
    any_digit = true;
    // Leading zeros do not use up the 38 digits, but those after the point still move the scale:
    // 0.045 gives units 45 and scale 3.
    if (digits == 0 && c == '0') {
      if (fraction) ++scale;
      return true;
    }
    if (++digits > kMaxDigits) return false;
    units = units * 10 + (c - '0');
    if (fraction) ++scale;
    return true;
  };
  for (; i < text.size() && textio::is_digit(text[i]); ++i) {
    if (!take(text[i], false)) return std::nullopt;
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && textio::is_digit(text[i]); ++i) {
      if (!take(text[i], true)) return std::nullopt;
    }
  }
  // Refuses an empty text, a lone sign or a lone point, while "5." and ".5" pass.
  if (!any_digit) return std::nullopt;
  if (i < text.size()) {
    // Setting this bit turns an upper-case letter into lower case.
    char letter = static_cast<char>(text[i] | 0x20);
    if (letter != 'e' && letter != 'd' && letter != 'q') return std::nullopt;
    ++i;
    bool negative_exponent = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative_exponent = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    int exponent = 0;
    for (; i < text.size() && textio::is_digit(text[i]); ++i) {
      // The cap keeps a long run of exponent digits from overflowing int.
      exponent = std::min(exponent * 10 + (text[i] - '0'), 100000);
    }
    if (i < text.size()) return std::nullopt;
    // Zero stays zero under any exponent, so 0e99 is accepted.
    if (units != 0) scale += negative_exponent ? exponent : -exponent;
  }
  // A negative scale means zeros to append: 1.5e3 arrives as 15 at scale -2 and becomes 1500 at
  // scale 0.
  if (scale < 0) {
    if (!times_ten(units, -scale)) return std::nullopt;
    scale = 0;
  }
  Decimal value = canonical(negative ? -units : units, scale);
  // Tested after the trailing zeros are gone, so 1.0e-38 passes as 1 at scale 38.
  if (value.scale > kMaxDigits) return std::nullopt;
  return value;
}

std::string decimal_text(const Decimal& value) {
  Wide magnitude = value.units < 0 ? -value.units : value.units;
  std::string digits;
  // Digits are gathered lowest first; the body runs at least once so that zero gives "0".
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  // Pads until one digit stands before the point: 45 at scale 6 becomes 0000045, then 0.000045.
  if (static_cast<int>(digits.size()) <= value.scale) {
    digits.append(static_cast<std::size_t>(value.scale) + 1 - digits.size(), '0');
  }
  std::reverse(digits.begin(), digits.end());
  if (value.scale > 0) {
    digits.insert(digits.size() - static_cast<std::size_t>(value.scale), 1, '.');
  }
  return value.units < 0 ? "-" + digits : digits;
}

Decimal half(const Decimal& value) {
  if (value.units % 2 == 0) return canonical(value.units / 2, value.scale);
  // An odd count is halved as five tenths of it: 2.5, or 25 at scale 1, becomes 125 at scale 2, or
  // 1.25.
  return canonical(value.units * 5, value.scale + 1);  // a units' last digit is not 0 here
}

std::optional<Decimal> difference(const Decimal& a, const Decimal& b) {
  int scale = std::max(a.scale, b.scale);
  std::optional<Wide> first = scaled(a, scale);
  std::optional<Wide> second = scaled(b, scale);
  Wide units = 0;
  if (!first || !second || __builtin_sub_overflow(*first, *second, &units)) return std::nullopt;
  // Subtraction can create trailing zeros: 100.5 - 12.5 gives 880 at scale 1, stored as 88 at
  // scale 0.
  return canonical(units, scale);
}

std::optional<Wide> scaled(const Decimal& value, int scale) {
  Wide units = value.units;
  if (!times_ten(units, scale - value.scale)) return std::nullopt;
  return units;
}

std::optional<std::int64_t> ceiling(const Decimal& value) {
  Wide power = 1;
  if (!times_ten(power, value.scale)) return std::nullopt;
  Wide whole = value.units / power;  // toward zero
  // Division has already rounded negative values up, so only a positive remainder adds one: 2.5
  // gives 3, -2.5 gives -2.
  if (whole * power < value.units) ++whole;
  if (whole < INT64_MIN || whole > INT64_MAX) return std::nullopt;
  return static_cast<std::int64_t>(whole);
}

}  // namespace grid

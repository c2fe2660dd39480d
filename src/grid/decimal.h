// Exact decimal values of grid headers: a corner or cell size exactly as its text denotes it
// (1067266.8 stays 1067266.8), for values that a 32-bit real would move.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace grid {

__extension__ typedef __int128 Wide;  // GCC and Clang on every target we build for

/// units / 10^scale, with no trailing zero in `units` when `scale` is above 0: one value has one
/// representation, so that equal values compare equal.
struct Decimal {
  Wide units = 0;
  int scale = 0;

  static Decimal whole(std::int64_t value) { return {value, 0}; }
  bool is_whole() const { return scale == 0; }
  friend bool operator==(const Decimal&, const Decimal&) = default;
};

/// The value of a number's text: [sign] digits [. digits] [exponent letter E, D or Q, sign,
/// digits], with an optional repeat count `r*` before it, as a free-form list writes it. Nothing
/// for any other text (NaN, an infinity) or one of more digits than 38.
std::optional<Decimal> parse_decimal(std::string_view text);

/// The shortest decimal text of the value, without an exponent: 167739.5, 0.000045, -3.
std::string decimal_text(const Decimal& value);

/// Half the value, exactly.
Decimal half(const Decimal& value);

/// a - b, exactly; nothing when it needs more than 38 digits.
std::optional<Decimal> difference(const Decimal& a, const Decimal& b);

/// The value in units of 10^-scale (`scale` at least the value's); nothing when it does not fit.
std::optional<Wide> scaled(const Decimal& value, int scale);

/// The smallest whole number not below the value, when the value lies within 64 bits.
std::optional<std::int64_t> ceiling(const Decimal& value);

}  // namespace grid

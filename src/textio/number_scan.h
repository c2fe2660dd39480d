// Scanning and converting single numbers of a free-form list: the fast layouts of plain decimals
// and whole numbers, this program's own 15-column fields, the path for long mantissas and
// exponents, and the exact slow path for every other spelling. The list grammar around them
// (separators, nulls, repeat counts, slashes, quoted texts) is record_in's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "textio/lanes.h"

namespace textio {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

/// A character that ends a value in a list: a blank, tab, CR, comma or slash.
inline bool is_separator(char c) {
  constexpr std::uint64_t kSeparators = (std::uint64_t{1} << ' ') | (std::uint64_t{1} << '\t') |
                                        (std::uint64_t{1} << '\r') | (std::uint64_t{1} << ',') |
                                        (std::uint64_t{1} << '/');
  auto code = static_cast<unsigned char>(c);
  return c == ' ' || (code < 64 && ((kSeparators >> code) & 1) != 0);
}

/// True when `text` reads as `upper` (ASCII letters in upper case) whatever the case of its letters.
bool equals_ignoring_case(std::string_view text, std::string_view upper);

/// Takes a run of numbers with blanks between them, the bulk of a grid, from `p` into the `room`
/// items at `out`: returns how many, with `p` past them and the blanks after them. It stops before
/// anything else (a comma, a slash, a repeat count, a spelling it does not take such as `1.5D2`),
/// which the caller reads as a token. Each number is rounded as parse_real_value rounds it. With
/// Lanes::kVector two values of one layout are converted at once.
template <Lanes lanes = kBestLanes>
std::size_t take_plain_values(const char*& p, const char* end, float* out, std::size_t room);
template <Lanes lanes = kBestLanes>
std::size_t take_plain_values(const char*& p, const char* end, std::int32_t* out,
                              std::size_t room);

/// One value of a free-form list, in any spelling the list allows. Returns 0, the syntax error's
/// number (a character that cannot belong to a number) or the input conversion error's number (a
/// malformed or out-of-range number, or a whole-number value with a decimal point or exponent).
int parse_real_value(std::string_view token, float& value);
int parse_integer_value(std::string_view token, std::int32_t& value);

/// [sign] digits [. digits] [exponent] rounded to the nearest float, where the exponent is a
/// letter E, D or Q with an optional sign and digits, or (when `sign_exponent`) a sign and digits.
/// Without a point the last `implied_decimals` digits are decimals. Returns 0, or the input
/// conversion error's number.
int parse_decimal(std::string_view text, bool sign_exponent, int implied_decimals, float& value);

}  // namespace textio

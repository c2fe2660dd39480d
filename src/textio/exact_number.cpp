/*
 * Converts number text to floats or 32-bit integers in two stages: scan_number splits the text
 * into a token, then the token becomes a value. Finite floats pass through round_to_float, which
 * hands unsigned decimal text to converted, where the one rounding happens and the sign is put
 * back. A fault from the scan is passed on unchanged, and the output argument is written only on
 * success.
 */
#include "textio/exact_number.h"

#include <fast_float/fast_float.h>

#include <cmath>
#include <string>

#include "textio/text_classes.h"

namespace textio {
namespace {

NumberFault converted(std::string_view text, bool negative, float& value) {
  float magnitude = 0;
  auto result = fast_float::from_chars(text.data(), text.data() + text.size(), magnitude);
  // The whole text must be consumed; a valid number with trailing characters is malformed.
  if (result.ec != std::errc{} || result.ptr != text.data() + text.size()) {
    return NumberFault::kMalformed;
  }
  if (std::isinf(magnitude)) return NumberFault::kOutOfRange;
  value = negative ? -magnitude : magnitude;
  return NumberFault::kNone;
}

}  // namespace

NumberFault round_to_float(const NumberToken& number, int implied_decimals, float& value) {
  if (number.fault != NumberFault::kNone) return number.fault;
  // A written point overrides the implied decimals. Without one, mantissa 12345 with exponent 0
  // and 7 implied decimals becomes "12345e-7", or 0.0012345.
  std::int64_t exponent = number.exponent - (number.has_point ? 0 : implied_decimals);
  // The converter reads digits with a point, and an exponent after the letter E: such a number
  // goes to it as written, from its mantissa to its end; any other with its exponent rewritten.
  auto from = static_cast<std::size_t>(number.mantissa.data() - number.text.data());
  bool letter_e = number.exponent_letter == 'e' || number.exponent_letter == 'E';
  bool no_exponent = number.stop == from + number.mantissa.size();
  if (exponent == number.exponent && (letter_e || no_exponent)) {
    return converted(number.text.substr(from, number.stop - from), number.negative, value);
  }
  std::string plain(number.mantissa);
  plain += 'e';
  plain += std::to_string(exponent);
  return converted(plain, number.negative, value);
}

NumberFault parse_real_value(std::string_view token, float& value) {
  std::string_view word = token;
  bool negative = false;
  if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
    negative = word.front() == '-';
    word.remove_prefix(1);
  }
  if (equals_ignoring_case(word, "INF") || equals_ignoring_case(word, "INFINITY")) {
    value = negative ? -INFINITY : INFINITY;
    return NumberFault::kNone;
  }
  if (equals_ignoring_case(word, "NAN")) {
    value = negative ? -NAN : NAN;
    return NumberFault::kNone;
  }
  // The scan gets the token with its sign, since it sets the negative flag itself.
  return round_to_float(scan_number(token), 0, value);
}

NumberFault parse_integer_value(std::string_view token, std::int32_t& value) {
  NumberToken number = scan_number(token);
  if (number.fault != NumberFault::kNone) return number.fault;
  if (number.has_point || number.exponent_letter != 0) return NumberFault::kMalformed;
  std::int64_t magnitude = 0;
  for (char digit : number.mantissa) {
    magnitude = magnitude * 10 + (digit - '0');
    // Checking after each digit keeps the 64-bit product from overflowing on long input. The limit
    // admits 2147483648 because its negative is the lowest 32-bit value; the check after the sign
    // rejects the positive one.
    if (magnitude > std::int64_t{1} << 31) return NumberFault::kOutOfRange;
  }
  std::int64_t signed_value = number.negative ? -magnitude : magnitude;
  if (signed_value > INT32_MAX) return NumberFault::kOutOfRange;
  value = static_cast<std::int32_t>(signed_value);
  return NumberFault::kNone;
}

NumberFault parse_decimal(std::string_view text, bool sign_exponent, int implied_decimals,
                          float& value) {
  return round_to_float(scan_number(text, sign_exponent), implied_decimals, value);
}

}  // namespace textio

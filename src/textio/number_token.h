// The first stage of reading a number: its text taken apart into sign, mantissa and exponent, and
// why a text is no number. Converting it is exact_number's; the fast layouts of whole rows are
// plain_values'.
#pragma once

#include <cstdint>
#include <string_view>

namespace textio {

/// Why a text gives no value. The record layer maps each to its error number.
enum class NumberFault {
  kNone,
  kBadCharacter,  // a character that cannot belong to a number
  kMalformed,     // number characters in an order no number has
  kOutOfRange,    // beyond the range of the item
};

/// [sign] digits [. digits] [exponent], where the exponent is a letter E, D or Q in either case
/// with an optional sign and digits, or (where allowed) a sign and digits.
struct NumberToken {
  std::string_view text;  // the text scanned
  bool negative = false;
  std::string_view mantissa;  // the digits with their point, at least one digit
  bool has_point = false;
  std::int64_t decimals = 0;  // digits after the point
  char exponent_letter = 0;   // 0 for none
  std::int64_t exponent = 0;  // its value, held within ±kExponentCap
  std::size_t stop = 0;       // where in the text the scan stopped: its end when it is a number
  NumberFault fault = NumberFault::kNone;

  /// Far beyond every float's exponent, however many digits stand before it.
  static constexpr std::int64_t kExponentCap = 1'000'000'000;
};

/// Takes the whole of `text` apart as a number. With `sign_exponent`, an exponent may also be a
/// sign and digits without a letter (1.5+3).
NumberToken scan_number(std::string_view text, bool sign_exponent = false);

}  // namespace textio

// Exact conversion: a number's text to the 32-bit real nearest to its decimal value (rounded
// once, half to even), or to a whole number. The reference every fast path is held against.
#pragma once

#include <cstdint>
#include <string_view>

#include "textio/number_token.h"

namespace textio {

/// The float nearest to the scanned number; without a point its last `implied_decimals` digits
/// are decimals. A value beyond the largest float is out of range; one below the smallest
/// rounds to a subnormal or zero.
NumberFault round_to_float(const NumberToken& number, int implied_decimals, float& value);

/// One real of a free-form list, in any spelling the list allows (INF, INFINITY, NAN too).
NumberFault parse_real_value(std::string_view token, float& value);

/// One whole number of a free-form list: a sign and digits within the 32-bit range.
NumberFault parse_integer_value(std::string_view token, std::int32_t& value);

/// [sign] digits [. digits] [exponent], with an exponent of a sign and digits allowed when
/// `sign_exponent`, rounded to the nearest float; without a point the last `implied_decimals`
/// digits are decimals.
NumberFault parse_decimal(std::string_view text, bool sign_exponent, int implied_decimals,
                          float& value);

}  // namespace textio

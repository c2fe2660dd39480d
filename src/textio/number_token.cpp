/*
 * Walks the text once, index i passing sign, mantissa and exponent in turn; an early stop records
 * i and classifies the whole text to choose the fault.
 */
#include "textio/number_token.h"

#include "textio/text_classes.h"

namespace textio {
namespace {

// A foreign character outranks wrong order even when it stands behind the stop.
NumberFault fault_of(std::string_view text) {
  for (char c : text) {
    if (!is_number_character(c)) return NumberFault::kBadCharacter;
  }
  return NumberFault::kMalformed;
}

}  // namespace

NumberToken scan_number(std::string_view text, bool sign_exponent) {
  NumberToken number;
  number.text = text;
  std::size_t i = 0;
  auto stopped = [&] {
    number.stop = i;
    number.fault = fault_of(text);
    return number;
  };
  auto is_sign = [&] { return i < text.size() && (text[i] == '+' || text[i] == '-'); };
  if (is_sign()) number.negative = text[i++] == '-';
  std::size_t first = i;
  bool any_digit = false;
  for (; i < text.size(); ++i) {
    if (is_digit(text[i])) {
      any_digit = true;
      // Adds 1 only behind the point: 12.50 gives 2.
      number.decimals += number.has_point;
    } else if (text[i] == '.' && !number.has_point) {
      number.has_point = true;
    } else {
      break;
    }
  }
  number.mantissa = text.substr(first, i - first);
  if (!any_digit) return stopped();
  if (i < text.size()) {
    if (is_exponent_letter(text[i])) {
      number.exponent_letter = text[i++];
    } else if (!sign_exponent || !is_sign()) {
      // A bare sign is not consumed here; the check below reads it.
      return stopped();
    }
    bool negative = false;
    if (is_sign()) negative = text[i++] == '-';
    std::size_t digits = i;
    for (; i < text.size() && is_digit(text[i]); ++i) {
      // Tested before multiplying, so the value can reach 9,999,999,999, which 64 bits hold;
      // further digits are skipped.
      if (number.exponent < NumberToken::kExponentCap) {
        number.exponent = number.exponent * 10 + (text[i] - '0');
      }
    }
    // Both 1E (no digit) and 1E5x (text left over) stop here.
    if (i == digits || i < text.size()) return stopped();
    if (negative) number.exponent = -number.exponent;
  }
  number.stop = i;
  return number;
}

}  // namespace textio

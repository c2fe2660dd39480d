// The fixed-field real rule (the delta of the steering file), checked against the rule worked
// out on its own here and converted by the C library: the first 15 characters, cut at a comma,
// blanks dropped, an all-blank field 0, and without a decimal point the last 7 digits decimals.

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "textio/fields.h"
#include "textio/run_end.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value by the rule, or false when the field is malformed. `out_of_range` when it is too
// large for a float.
bool rule_value(std::string_view source, float& value, bool& out_of_range) {
  std::string_view field = source.substr(0, 15);
  field = field.substr(0, field.find(','));
  std::string packed;
  for (char c : field) {
    if (c != ' ') packed += c;
  }
  out_of_range = false;
  if (packed.empty()) {
    value = 0;
    return true;
  }
  std::size_t i = 0;
  std::string sign;
  if (packed[i] == '+' || packed[i] == '-') sign = packed[i++];
  std::string digits;
  int decimals = -1;  // no decimal point yet
  for (; i < packed.size(); ++i) {
    if (is_digit(packed[i])) {
      digits += packed[i];
      if (decimals >= 0) ++decimals;
    } else if (packed[i] == '.' && decimals < 0) {
      decimals = 0;
    } else {
      break;
    }
  }
  if (digits.empty()) return false;
  long long exponent = 0;
  if (i < packed.size()) {
    if (std::string_view("eEdDqQ").find(packed[i]) != std::string_view::npos)
      ++i;
    else if (packed[i] != '+' && packed[i] != '-')
      return false;
    bool negative = false;
    if (i < packed.size() && (packed[i] == '+' || packed[i] == '-')) negative = packed[i++] == '-';
    if (i == packed.size()) return false;
    for (; i < packed.size(); ++i) {
      if (!is_digit(packed[i])) return false;
      exponent = exponent * 10 + (packed[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  if (decimals < 0) decimals = 7;
  std::string text = sign + digits + "e" + std::to_string(exponent - decimals);
  errno = 0;
  value = std::strtof(text.c_str(), nullptr);
  out_of_range = errno == ERANGE && std::isinf(value);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view source(reinterpret_cast<const char*>(data), size);
  float read = -1;
  int status = textio::parse_fixed_field_real(source, read);
  float expected = 0;
  bool out_of_range = false;
  if (!rule_value(source, expected, out_of_range)) {
    if (status != textio::kInputConversion) std::abort();
  } else if (out_of_range) {
    if (status != textio::kInputConversion) std::abort();
  } else if (status != 0 || std::memcmp(&read, &expected, sizeof read) != 0) {
    std::abort();
  }
  return 0;
}

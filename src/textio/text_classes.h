// The character classes of the text layer: what lists, numbers and header lines are made of.
#pragma once

#include <cstdint>
#include <string_view>

namespace textio {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

/// A blank between the values of a list: a space, a tab, or the CR of a line end.
inline bool is_list_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

/// A character that ends a value in a list: a list blank, a comma or a slash.
inline bool is_separator(char c) {
  constexpr std::uint64_t kSeparators = (std::uint64_t{1} << ' ') | (std::uint64_t{1} << '\t') |
                                        (std::uint64_t{1} << '\r') | (std::uint64_t{1} << ',') |
                                        (std::uint64_t{1} << '/');
  auto code = static_cast<unsigned char>(c);
  return c == ' ' || (code < 64 && ((kSeparators >> code) & 1) != 0);
}

/// The letter of a real's exponent: E, D or Q in either case.
inline bool is_exponent_letter(char c) {
  switch (c) {
    case 'e':
    case 'E':
    case 'd':
    case 'D':
    case 'q':
    case 'Q': return true;
    default: return false;
  }
}

/// A character that can begin or continue a number.
inline bool is_number_character(char c) {
  return is_digit(c) || c == '+' || c == '-' || c == '.' || is_exponent_letter(c);
}

/// True when `text` reads as `upper` (ASCII letters in upper case) whatever the case of its
/// letters.
inline bool equals_ignoring_case(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

}  // namespace textio

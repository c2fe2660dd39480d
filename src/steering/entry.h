// Helpers shared by the steering routines.
#pragma once

#include <string>
#include <string_view>

namespace steering {

inline constexpr std::size_t kNameLength = 200;
inline constexpr std::size_t kValueColumn = 3;  // values of names and texts begin in column 4

/// The value columns of an answer line (from column 4) followed by three blanks.
inline std::string answer_value(const std::string& line) {
  return line.substr(kValueColumn) + std::string(kValueColumn, ' ');
}

/// A yes to a delete question: the answer character is one of `yes` or a blank.
inline bool is_yes(char answer, std::string_view yes) {
  return answer == ' ' || yes.find(answer) != std::string_view::npos;
}

}  // namespace steering

// Helpers shared by the steering routines.
#pragma once

#include <string>
#include <string_view>

namespace steering {

inline constexpr std::size_t kNameLength = 200;
inline constexpr std::size_t kValueColumn = 3;  // values of names and texts begin in column 4

/// The text of a line read to a fixed length with its end blanked: carriage returns that stand
/// last (a line end of CR CR LF leaves one after the read drops the other) are no part of it.
inline std::string without_end_returns(std::string line) {
  for (std::size_t last = line.find_last_not_of(' ');
       last != std::string::npos && line[last] == '\r'; last = line.find_last_not_of(' ')) {
    line[last] = ' ';
  }
  return line;
}

/// The value columns of an answer line (from column 4) followed by three blanks.
inline std::string answer_value(const std::string& line) {
  return without_end_returns(line.substr(kValueColumn)) + std::string(kValueColumn, ' ');
}

/// A yes to a delete question: the answer character is one of `yes` or a blank.
inline bool is_yes(char answer, std::string_view yes) {
  return answer == ' ' || yes.find(answer) != std::string_view::npos;
}

}  // namespace steering

// What the fuzz targets share: a scratch folder, the console on files, and running a piece of
// the program to its end the way main does (catch RunEnd, close every unit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "textio/run_end.h"

namespace fuzz {

// A scratch folder for the whole fuzzing process, in the temporary folder ($TMPDIR), which
// run_fuzzers.sh makes on a memory file system and removes afterwards.
const std::filesystem::path& scratch();

// A fresh, empty folder scratch()/run that is the working directory until leave_folder(),
// which goes back to the first working directory and removes the folder.
std::filesystem::path enter_folder();
void leave_folder();

void write_file(const std::filesystem::path& path, std::string_view bytes);

// Points the console at a file holding `typed`; console output and the error stream go to
// /dev/null.
void set_console_input(std::string_view typed);

// Closes every unit as main does at the end of a run; returns the exit code.
int close_units(int code);

// Runs `body` to its end: a RunEnd is caught as main catches it, then every unit is closed.
// Returns the exit code the program would have had.
template <class Body>
int run_to_end(Body&& body) {
  int code = 0;
  try {
    body();
  } catch (const textio::RunEnd& end) {
    code = end.code;
  }
  return close_units(code);
}

// Console answers made safe: each line of `text` becomes an empty line or one of the letters
// the program's questions know (y, Y, n, N, j, J) or a one-letter file name. No line can name a
// path or a command.
std::string console_answers(std::string_view text);

// The parts of a fuzz input separated by lines "----".
std::vector<std::string_view> split_parts(std::string_view data);

}  // namespace fuzz

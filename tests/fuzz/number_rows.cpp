// Grids whose rows repeat one number form over many values, some a byte off it, read through the
// run's row reader on both threads and on one: every value must be, bit for bit, the one a plain
// exact reading of its text gives, and a value that is no number must end the run at its row.
// A difference aborts with the row. Input: the choices that make the grid.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "number_rows.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::set_console_input("");
  number_rows::Choices choices(std::string_view(reinterpret_cast<const char*>(data), size));
  number_rows::Grid grid = number_rows::make_grid(choices);
  std::filesystem::path file = fuzz::scratch() / "levels.asc";
  fuzz::write_file(file, grid.text);
  for (bool both_threads : {true, false}) {
    std::string difference = number_rows::compare(grid, number_rows::read_grid(file, both_threads));
    if (!difference.empty()) {
      std::fprintf(stderr, "%s (%s)\n", difference.c_str(),
                   both_threads ? "both threads" : "one thread");
      std::abort();
    }
  }
  fuzz::close_units(0);
  return 0;
}

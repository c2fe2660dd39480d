// The steering-file entries in the order of a run: header, log file (with the console dialogue
// when it exists), delta, mask and four level-grid entries, author.
//
// Input: the steering file, then optionally a line "----" and the console answers. Slashes in
// the steering file become underscores, so that every name it gives stays inside the scratch
// folder; console answers are made safe by fuzz::console_answers.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "run/run_log.h"
#include "steering/steering.h"
#include "textio/units.h"

namespace {

constexpr int kSteeringUnit = 10;
constexpr int kLogUnit = 21;
constexpr int kFirstGridUnit = 23;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string_view> parts =
      fuzz::split_parts(std::string_view(reinterpret_cast<const char*>(data), size));
  std::string steering(parts[0]);
  std::replace(steering.begin(), steering.end(), '/', '_');
  fuzz::enter_folder();
  fuzz::write_file("Tarvelin.str", steering);
  // Names that an entry may find: an existing log file and grids.
  fuzz::write_file("run.log", "old log\r\n");
  fuzz::write_file("mask.asc", "ncols 1\r\n");
  fuzz::write_file("ghg.asc", "ncols 1\r\n");
  fuzz::set_console_input(fuzz::console_answers(parts.size() > 1 ? parts[1] : ""));
  fuzz::run_to_end([] {
    textio::open_old(kSteeringUnit, "Tarvelin.str");
    std::string closing_line;
    steering::HEAD_I(kSteeringUnit, closing_line);
    std::string log_name;
    steering::STR_UIT200(kSteeringUnit, kLogUnit, log_name);
    run::write_log_created(kLogUnit);
    float delta = 0;
    steering::GET_RL(kSteeringUnit, delta);
    for (int unit = kFirstGridUnit; unit < kFirstGridUnit + 5; ++unit) {
      std::string name;
      steering::STR_IN200_B(kSteeringUnit, unit, name, kLogUnit);
      textio::close(unit);
    }
    std::string author;
    steering::GET_C60(kSteeringUnit, author);
  });
  fuzz::leave_folder();
  return 0;
}

/*
 * Reads a real number from a pair of lines, the first starting with Q and the second with A, and
 * stops the run on any other form.
 */
#include "steering/entry.h"
#include "steering/steering.h"
#include "textio/fields.h"
#include "textio/record_in.h"
#include "textio/run_end.h"

namespace steering {

void GET_RL(int unit, float& value) {
  textio::Routine routine("GET_RL");
  constexpr const char* kNoReal = "Error in steering file, no real was read";
  std::string C60(60, ' ');
  textio::read_text(unit, C60);
  if (C60[0] != 'Q') textio::stop(kNoReal, textio::kErrorStopCode);
  textio::read_text(unit, C60);
  if (C60[0] != 'A') textio::stop("Error in steering file", textio::kErrorStopCode);
  C60 = without_end_returns(C60);
  float read_value = 0;
  // The field starts at column 3, so "A: 0.5" is parsed from " 0.5".
  if (textio::parse_fixed_field_real(std::string_view(C60).substr(2), read_value) != 0) {
    textio::stop(kNoReal, textio::kErrorStopCode);
  }
  // Assigned only after a successful parse.
  value = read_value;
}

}  // namespace steering

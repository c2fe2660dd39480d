/*
 * Reads a text given either as a bare line or as a line starting with Q followed by one starting
 * with A.
 */
#include "steering/entry.h"
#include "steering/steering.h"
#include "textio/record_in.h"
#include "textio/run_end.h"

namespace steering {

void GET_C60(int unit, std::string& text) {
  textio::Routine routine("GET_C60");
  text.assign(60, ' ');
  textio::read_text(unit, text);
  if (text[0] != 'Q') {
    text = without_end_returns(text);
    return;
  }
  textio::read_text(unit, text);
  if (text[0] != 'A') textio::stop("Error in steering file!", textio::kErrorStopCode);
  // Dropping three columns and adding three blanks keeps the length at 60.
  text = answer_value(text);
}

}  // namespace steering

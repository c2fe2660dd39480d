/*
 * Reads the question and answer lines of an output entry, either to hand back the name alone or to
 * create the file as well. An existing file is replaced only after a yes at the console; otherwise
 * FIL_OUT200 takes over and file_name may end up with another name.
 */
#include "steering/entry.h"
#include "steering/steering.h"
#include "textio/record_in.h"
#include "textio/record_out.h"
#include "textio/run_end.h"
#include "textio/units.h"

namespace steering {
namespace {

// Both lines share one buffer, so the first marker must be tested before the second read
// overwrites it.
void read_entry(int steering_unit, std::string& file_name) {
  std::string C200(kNameLength, ' ');
  textio::read_text(steering_unit, C200);
  if (C200[0] != 'Q') textio::stop("Error in steering file", textio::kErrorStopCode);
  textio::read_text(steering_unit, C200);
  if (C200[0] != 'A') textio::stop("Error in steering file", textio::kErrorStopCode);
  file_name = answer_value(C200);
}

}  // namespace

void read_output_entry(int steering_unit, std::string& file_name) {
  textio::Routine routine("STR_UIT200");  // its failure reports name the routine that reads it
  read_entry(steering_unit, file_name);
}

void STR_UIT200(int steering_unit, int file_unit, std::string& file_name) {
  textio::Routine routine("STR_UIT200");
  read_entry(steering_unit, file_name);
  if (!textio::exists(file_name)) {
    textio::open_new(file_unit, file_name);
    return;
  }
  textio::write_empty_line(textio::kConsoleOut);
  textio::write_name_question(textio::kConsoleOut, file_name, kDeleteQuestion);
  // One character long, so a typed "yes" is cut to "y" before the test.
  std::string answer(1, ' ');
  textio::read_text(textio::kConsoleIn, answer);
  if (is_yes(answer[0], "yY")) {
    // The deletion works through an open unit, and closing it frees the unit for the new file.
    textio::open_old(file_unit, file_name);
    textio::close_delete(file_unit);
    textio::open_new(file_unit, file_name);
    textio::write_empty_line(textio::kConsoleOut);
    return;
  }
  textio::write_empty_line(textio::kConsoleOut);
  textio::write_texts(textio::kConsoleOut, {"Error in steering file"});
  textio::write_prompt(textio::kConsoleOut, "Name steering file is: ");
  FIL_OUT200(file_unit, file_name);
  textio::write_empty_line(textio::kConsoleOut);
}

}  // namespace steering

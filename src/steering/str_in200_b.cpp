/*
 * Turns one question and answer pair into an input file opened on the caller's unit and recorded
 * in the log. Each failure tested here goes through end_logged, which does not return, so each
 * later step can rely on the earlier ones.
 */
#include "steering/entry.h"
#include "steering/steering.h"
#include "textio/clock.h"
#include "textio/record_in.h"
#include "textio/record_out.h"
#include "textio/run_end.h"
#include "textio/units.h"

namespace steering {
namespace {

// The result is a view into the characters of `name`, so the string behind it must stay unchanged
// while the view is in use.
std::string_view without_trailing_blanks(std::string_view name) {
  std::size_t last = name.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view{} : name.substr(0, last + 1);
}

// The reason stays in the log only: the run ends without a stop text.
[[noreturn]] void end_logged(int log_unit, const textio::DateTime& stamp, std::string_view tail) {
  textio::write_stamped_line(log_unit, stamp, tail);
  textio::stop("", textio::kErrorStopCode);
}

}  // namespace

void STR_IN200_B(int steering_unit, int file_unit, std::string& file_name, int log_unit) {
  textio::Routine routine("STR_IN200_B");
  std::string C200(kNameLength, ' ');
  textio::read_text(steering_unit, C200);
  // Taken once, before the marker tests, so that a refusal and the final success line can both
  // carry it.
  textio::DateTime stamp = textio::date_and_time();
  if (C200[0] != 'Q') end_logged(log_unit, stamp, " Error Q in steering file");
  textio::read_text(steering_unit, C200);
  if (C200[0] != 'A') end_logged(log_unit, stamp, " Error A in steering file");
  file_name = answer_value(C200);
  std::string_view shown = without_trailing_blanks(file_name);
  if (!textio::exists(file_name)) {
    end_logged(log_unit, stamp, " " + std::string(shown) + " not found");
  }
  textio::open_input(file_unit, file_name);  // grids are only read; their replacements written
  textio::write_input_file_line(log_unit, stamp, file_unit, shown);
}

}  // namespace steering

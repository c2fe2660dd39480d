#include "steering/entry.h"
#include "steering/run_check.h"
#include "steering/steering.h"
#include "textio/record_in.h"
#include "textio/record_out.h"
#include "textio/run_end.h"
#include "textio/units.h"

namespace steering {

void FIL_OUT200(int file_unit, std::string& file_name) {
  textio::Routine routine("FIL_OUT200");
  for (;;) {
    file_name.assign(kNameLength, ' ');
    textio::read_text(textio::kConsoleIn, file_name);
    // An empty typed name names no file, and a file that the run reads or that is no regular
    // file is never deleted for a log: such a name is asked again like a refused one.
    if (!textio::trimmed_name(file_name).empty() && !unfit_for_log(file_name)) {
      if (!textio::exists(file_name)) break;
      textio::write_blank_prompt(textio::kConsoleOut, "File bestaat reeds. Weggooien? (J/N): ");
      std::string answer(1, ' ');
      textio::read_text(textio::kConsoleIn, answer);
      if (is_yes(answer[0], "Jj")) {
        textio::open_old(file_unit, file_name);
        textio::close_delete(file_unit);
        break;
      }
    }
    textio::write_blank_prompt(textio::kConsoleOut, "Fout; uitvoerfile is: ");
  }
  textio::open_new(file_unit, file_name);
}

}  // namespace steering

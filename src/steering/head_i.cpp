/*
 * Skips the heading of the steering file up to a line starting with '=', then reads one more line,
 * so that the next read on the unit meets the first entry.
 */
#include "steering/steering.h"
#include "textio/console.h"
#include "textio/record_in.h"
#include "textio/record_out.h"
#include "textio/run_end.h"
#include "textio/units.h"

namespace steering {

void HEAD_I(int unit, std::string& closing_line) {
  textio::Routine routine("HEAD_I");
  // One character long, so only the first column of each line is compared.
  std::string marker(1, ' ');
  do {
    if (textio::read_text(unit, marker, textio::ReadMode::kEndStatus) == -1) {
      textio::BELL(1);
      textio::write_free(textio::kConsoleOut, {"Kop ontbreekt in invoerfile ", std::int64_t{unit}});
      textio::write_free(textio::kConsoleOut, {"Voortijdig einde, geeft harde return"});
      // Holds the message on the console until a line is entered.
      textio::read_text(textio::kConsoleIn, marker);
      textio::stop("Kop ontbreekt in invoerfile", textio::kErrorStopCode);
    }
  } while (marker[0] != '=');
  closing_line.assign(60, ' ');
  textio::read_text(unit, closing_line);
}

}  // namespace steering

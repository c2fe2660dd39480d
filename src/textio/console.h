// The console's own exchanges beyond plain lines: the bell, and the pause that waits for the user.
#pragma once

#include <string_view>

namespace textio {

/// -q: the console shows no banners, no progress marks and no text of a successful end;
/// failure reports, warnings and questions stay.
void set_quiet(bool quiet);
bool quiet();

/// Writes `rounds` console lines "+", a blank and the bell character.
void BELL(int rounds);

/// Writes the prompt (or the standard one when `text` is empty) and a line feed, reads console
/// lines and runs each non-empty one as a command, until an empty line lets the run go on. When
/// the console input is not a terminal, one line is read and nothing is run.
void pause(std::string_view text);

}  // namespace textio

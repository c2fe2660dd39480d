// The text layer's own access to the run's files (run_files.h), shared by units.cpp (opening and
// closing units, buffered reading and writing, the console) and replacements.cpp (replacement and
// durability). Not for use outside src/textio. The threads that may touch them are listed in
// file_threads.h.
#pragma once

#include "platform/platform.h"
#include "textio/run_files.h"

namespace textio {

platform::ConsoleHandles& console();

/// The open unit of that number (the console's are opened at their first use); any other unit
/// that is not open ends the run.
Unit& lookup(int number);

/// The error number of the failure report for a refused open.
int open_error_number(platform::OpenFailure failure);

/// Writes out what is pending on the unit; a replacement's sync thread is handed what was written.
void flush(int number, Unit& unit);

}  // namespace textio

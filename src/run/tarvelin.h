// The run sequence: from the steering file to the rewritten level grids and the final stop.
#pragma once

#include "run/run_record.h"

namespace run {

/// Opens the steering file on its unit and shows the start text when one is given; a steering
/// file that is not a regular file (a named pipe, which would keep the run waiting) refuses the
/// run.
void open_steering_file(bool start_text);

/// The main routine. Ends the run by the stop "Successful end of tarvelin", or by the stop or
/// failure report of the routine that met an error.
[[noreturn]] void Tarvelin(const RunOptions& options);

/// Reads and checks everything a run would, and writes nothing but a report on the console: no
/// log, no grid, no question. Ends with exit code 0 when a run would succeed, otherwise with the
/// stop or failure report that the run would end with.
[[noreturn]] void check_project(const RunOptions& options);

}  // namespace run

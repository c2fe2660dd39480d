// The run sequence: from the steering file to the rewritten level grids and the final stop.
#pragma once

#include "run/run_record.h"

namespace run {

/// The main routine. Ends the run by the stop "Successful end of tarvelin", or by the stop or
/// failure report of the routine that met an error. With `options.check`, takes the same steps
/// and writes nothing but a report on the console: no log, no grid, no question. A check ends
/// with exit code 0 when a run would succeed, otherwise with the stop or failure report that the
/// run would end with.
[[noreturn]] void Tarvelin(const RunOptions& options);

}  // namespace run

// The run sequence: from the steering file to the rewritten level grids and the final stop.
#pragma once

namespace run {

/// The main routine. Ends the run by the stop "Successful end of tarvelin", or by the stop or
/// failure report of the routine that met an error.
[[noreturn]] void Tarvelin();

}  // namespace run

#include "run/tarvelin.h"

#include "textio/run_end.h"

namespace run {

void Tarvelin() { textio::stop("Successful end of tarvelin"); }

}  // namespace run

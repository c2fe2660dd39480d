#include "run/stores.h"

#include <string>

#include "platform/platform.h"
#include "textio/run_end.h"
#include "textio/units.h"

namespace run {
namespace {

// A store may take at most this share of the memory available: a grid's rows are held a few at
// a time (those read ahead and the row written), so that together they leave room for the page
// cache and for other processes. A store that would not fit is refused before it is filled rather
// than filled until the system kills the run.
constexpr double kMemoryShare = 0.25;

}  // namespace

void require_share(std::size_t bytes, int unit) {
  if (static_cast<double>(bytes) > kMemoryShare * platform::available_memory_bytes()) {
    textio::stop_on_file("Grid too large: its stores need more than the memory available", unit);
  }
}

}  // namespace run

/*
 * Chooses threaded or one-thread reading from the environment.
 */
#include "run/row_pipeline.h"

#include <cstdlib>
#include <string_view>

namespace run {

bool read_ahead() {
  const char* threads = std::getenv("TARVELIN_THREADS");
  // Compared as text, so "01" still gives true.
  return threads == nullptr || std::string_view(threads) != "1";
}

}  // namespace run

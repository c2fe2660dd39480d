/*
 * Settles how many threads read a grid body, from the environment or else from the usable
 * processors.
 */
#include "run/row_pipeline.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "platform/platform.h"

namespace run {

int pipeline_threads() {
  if (const char* setting = std::getenv("TARVELIN_THREADS")) {
    std::string_view text(setting);
    int threads = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), threads);
    // The number must span the whole text: "8x" and "0" fall through to the default, while "100"
    // gives 64.
    if (error == std::errc() && end == text.data() + text.size() && threads >= 1) {
      return std::min(threads, kMostThreads);
    }
  }
  return std::clamp(platform::usable_processors(), 2, kDefaultThreads);
}

}  // namespace run

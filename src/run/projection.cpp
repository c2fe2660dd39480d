/*
 * Loads the source file whole into memory before replacing the target, and ends the run if either
 * step fails.
 */
#include "run/projection.h"

#include <string>

#include "platform/platform.h"
#include "textio/run_end.h"

namespace run {
namespace {

bool read_file(const std::string& path, std::string& bytes) {
  platform::Opened opened = platform::open_file(path, platform::OpenMode::kRead);
  if (opened.handle == platform::kNoHandle) return false;
  char buffer[1 << 14];
  std::int64_t got = 0;
  while ((got = platform::read_some(opened.handle, buffer, sizeof buffer)) > 0) {
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  // The close stands first, so it happens even after a negative count, which makes the result
  // false.
  return platform::close_file(opened.handle) && got == 0;
}

}  // namespace

void copy_projection(const steering::FileCopy& copy) {
  std::string bytes;
  // A source not read whole leaves the target untouched.
  if (!read_file(copy.source, bytes) || !platform::replace_whole_file(copy.target, bytes)) {
    textio::stop(
        "Coordinate system file could not be copied: " + copy.source + " to " + copy.target,
        textio::kErrorStopCode);
  }
}

}  // namespace run

#include "run/projection.h"

#include <string_view>

#include "platform/platform.h"
#include "textio/run_end.h"

namespace run {
namespace {

// The name without its extension: up to the last point after the last folder separator.
std::string stem(const std::string& path) {
  std::size_t name = path.find_last_of("/\\");
  std::size_t point = path.rfind('.');
  if (point == std::string::npos || (name != std::string::npos && point < name)) return path;
  return path.substr(0, point);
}

bool read_file(const std::string& path, std::string& bytes) {
  platform::Opened opened = platform::open_file(path, platform::OpenMode::kRead);
  if (opened.handle == platform::kNoHandle) return false;
  char buffer[1 << 14];
  std::int64_t got = 0;
  while ((got = platform::read_some(opened.handle, buffer, sizeof buffer)) > 0) {
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return platform::close_file(opened.handle) && got == 0;
}

bool write_replacing(const std::string& path, const std::string& bytes) {
  platform::Replacement replacement;
  platform::Opened opened = platform::create_replacement(path, replacement);
  if (opened.handle == platform::kNoHandle) return false;
  if (!platform::write_all(opened.handle, bytes.data(), bytes.size()) ||
      !platform::commit_replacement(replacement)) {
    platform::discard_replacement(replacement);
    return false;
  }
  return platform::close_file(replacement.handle);
}

}  // namespace

void copy_projection(const std::string& input, const std::string& output) {
  for (std::string_view ending : {".prj", ".PRJ"}) {
    std::string source = stem(input) + std::string(ending);
    platform::FileIdentity found = platform::identify(source);
    if (!found.exists || !found.regular) continue;
    std::string target = stem(output) + std::string(ending);
    if (found.same_file(platform::identify(target))) return;
    std::string bytes;
    if (!read_file(source, bytes) || !write_replacing(target, bytes)) {
      textio::stop("Coordinate system file could not be copied: " + source + " to " + target,
                   textio::kErrorStopCode);
    }
    return;
  }
}

}  // namespace run

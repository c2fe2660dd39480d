// Small files written as a whole, on either system, through the replacement of platform.h.
#include "platform/platform.h"

namespace platform {

bool replace_whole_file(const std::string& path, std::string_view data) {
  Replacement replacement;
  Opened opened = create_replacement(path, replacement);
  if (opened.handle == kNoHandle) return false;
  if (!write_all(opened.handle, data.data(), data.size()) || !commit_replacement(replacement)) {
    discard_replacement(replacement);
    return false;
  }
  return close_file(replacement.handle);
}

}  // namespace platform

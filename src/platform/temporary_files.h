// What both systems' platform layers share about temporary files: their names, and the slots that
// name those that exist, read by an interrupt handler (a signal handler on POSIX systems, a
// console control handler on its own thread on Windows).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

namespace platform {

inline constexpr char kTemporaryPrefix[] = ".tarvelin-";

/// A fresh name for a temporary file in `folder` (which ends with its separator), from bits that
/// differ between processes, calls and moments.
inline std::string temporary_name(const std::string& folder, std::uint64_t mixed) {
  constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name = folder + kTemporaryPrefix;
  for (int i = 0; i < 6; ++i) {
    name += kLetters[mixed % (sizeof kLetters - 1)];
    mixed /= sizeof kLetters - 1;
  }
  return name;
}

// The names of temporary files that exist or are about to, one slot each. A slot is filled
// before its file is made and emptied after it is gone; the handler only reads.
template <typename Char>
class CleanupSlots {
 public:
  static constexpr std::size_t kLongest = 4096;

  /// The slot that now names `path`, or -1 when the name is too long or every slot is taken.
  int claim(const std::basic_string<Char>& path) {
    if (path.size() >= kLongest) return -1;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      Slot& slot = slots_[i];
      if (slot.used.load()) continue;
      std::memcpy(slot.path, path.c_str(), (path.size() + 1) * sizeof(Char));
      slot.used.store(true);
      return static_cast<int>(i);
    }
    return -1;
  }

  void release(int& slot) {
    if (slot >= 0) slots_[static_cast<std::size_t>(slot)].used.store(false);
    slot = -1;
  }

  const Char* path(int slot) const { return slots_[static_cast<std::size_t>(slot)].path; }

  /// Calls `remove` with each path in use; safe in a signal handler when `remove` is.
  template <typename Remove>
  void remove_all(Remove remove) const {
    for (const Slot& slot : slots_) {
      if (slot.used.load()) remove(slot.path);
    }
  }

 private:
  struct Slot {
    Char path[kLongest];
    std::atomic<bool> used{false};
  };
  static_assert(std::atomic<bool>::is_always_lock_free);
  std::array<Slot, 8> slots_;
};

}  // namespace platform

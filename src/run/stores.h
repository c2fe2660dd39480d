// The stores of a run's grids, each made only when its size is known and refused, with a clear
// stop, when it would take more than its share of the memory available.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <vector>

#include "textio/run_end.h"

namespace run {

/// A count from a grid header as a size: a negative one (refused before any store) as none.
inline std::size_t count_of(std::int64_t value) {
  return value > 0 ? static_cast<std::size_t>(value) : 0;
}

/// Stops the run when a store of `bytes` would take more than its share of the memory available.
void require_share(std::size_t bytes, int unit);

/// A store of `size` values for the grid on `unit`, each set to `value`.
template <class T>
std::vector<T> make_store(std::size_t size, T value, int unit) {
  require_share(size * sizeof(T), unit);
  try {
    return std::vector<T>(size, value);
  } catch (const std::bad_alloc&) {
    textio::stop_on_file("Grid too large: not enough memory for its stores", unit);
  }
}

// One row of a grid. Its values are left unset until a row is read or built into it, so that the
// system maps its memory in only as values are written: a header alone claims none of it.
template <class T>
class Row {
 public:
  Row(std::size_t size, int unit) : size_(size) {
    require_share(size * sizeof(T), unit);
    try {
      values_ = std::make_unique_for_overwrite<T[]>(size);
    } catch (const std::bad_alloc&) {
      textio::stop_on_file("Grid too large: not enough memory for its stores", unit);
    }
  }
  std::span<T> values() { return {values_.get(), size_}; }
  std::span<const T> values() const { return {values_.get(), size_}; }
  std::size_t size() const { return size_; }
  T& operator[](std::size_t column) { return values_[column]; }

 private:
  std::unique_ptr<T[]> values_;
  std::size_t size_;
};

}  // namespace run

#include <algorithm>

#include "grid/grid.h"
#include "textio/record_in.h"

namespace grid {
namespace {

template <class T>
void read_row(int unit, const GridHeader& header, std::int64_t row, std::span<T> values, T nodata) {
  std::fill(values.begin(), values.end(), nodata);
  if (row == std::int64_t{header.nrows} - 1 && !header.first_row.empty()) {
    textio::read_list(unit, header.first_row, values);
  } else {
    textio::read_list(unit, values);
  }
}

}  // namespace

void read_row(int unit, const GridHeader& header, std::int64_t row,
              std::span<std::int32_t> values) {
  read_row(unit, header, row, values, header.whole_nodata);
}

void read_row(int unit, const GridHeader& header, std::int64_t row, std::span<float> values) {
  read_row(unit, header, row, values, header.nodata);
}

}  // namespace grid

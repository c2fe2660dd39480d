#include "grid/grid.h"
#include "textio/record_in.h"

namespace grid {
namespace {

// A cell that its row leaves unset is no-data.
std::int32_t unset_cell(const GridHeader& header, std::int32_t) { return header.whole_nodata; }
float unset_cell(const GridHeader& header, float) { return header.nodata; }

template <class T>
void read_row_of(int unit, const GridHeader& header, std::string_view& pending,
                 std::span<T> values) {
  textio::read_row(unit, pending, values, unset_cell(header, T{}));
}

template <class T>
void read_row_at(int unit, const GridHeader& header, std::int64_t row, std::span<T> values) {
  // The top row starts with the header's first row when the grid has no no-data line.
  std::string_view pending;
  if (row == std::int64_t{header.nrows} - 1) pending = header.first_row;
  read_row_of(unit, header, pending, values);
}

}  // namespace

void read_row(int unit, const GridHeader& header, std::int64_t row,
              std::span<std::int32_t> values) {
  read_row_at(unit, header, row, values);
}
void read_row(int unit, const GridHeader& header, std::int64_t row, std::span<float> values) {
  read_row_at(unit, header, row, values);
}

void read_row(int unit, const GridHeader& header, std::string_view& pending,
              std::span<std::int32_t> values) {
  read_row_of(unit, header, pending, values);
}
void read_row(int unit, const GridHeader& header, std::string_view& pending,
              std::span<float> values) {
  read_row_of(unit, header, pending, values);
}

std::ptrdiff_t read_row_part(int unit, const GridHeader& header, std::string_view text,
                             std::span<std::int32_t> values) {
  return textio::read_row_part(unit, text, values, unset_cell(header, std::int32_t{}));
}
std::ptrdiff_t read_row_part(int unit, const GridHeader& header, std::string_view text,
                             std::span<float> values) {
  return textio::read_row_part(unit, text, values, unset_cell(header, float{}));
}

}  // namespace grid

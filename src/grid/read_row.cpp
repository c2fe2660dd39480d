#include "grid/grid.h"
#include "textio/record_in.h"

namespace grid {
namespace {

// The top row starts with the header's first row when the grid has no no-data line.
std::string_view first_line(const GridHeader& header, std::int64_t row) {
  return row == std::int64_t{header.nrows} - 1 ? std::string_view(header.first_row)
                                                : std::string_view{};
}

}  // namespace

void read_row(int unit, const GridHeader& header, std::int64_t row,
              std::span<std::int32_t> values) {
  textio::read_row(unit, first_line(header, row), values, header.whole_nodata);
}

void read_row(int unit, const GridHeader& header, std::int64_t row, std::span<float> values) {
  textio::read_row(unit, first_line(header, row), values, header.nodata);
}

}  // namespace grid

#include "grid/grid.h"

#include <cmath>
#include <optional>
#include <type_traits>

#include "textio/exact_number.h"
#include "textio/record_in.h"
#include "textio/run_end.h"

namespace grid {
namespace {

// Mask values written as reals, as GDAL writes Float32 masks (`1.0`, `-9999.0`) and numpy's
// savetxt any mask (`1.000000000000000000e+00`): a whole value is that whole number; NaN, and the
// no-data value however written, are no-data. Anything else stays a conversion error.
class MaskValues final : public textio::WholeValues {
 public:
  explicit MaskValues(const GridHeader& header) : header_(header) {}

  textio::NumberFault convert(std::string_view text, std::int32_t& value) const override {
    float real = 0;
    if (auto fault = textio::parse_real_value(text, real); fault != textio::NumberFault::kNone) {
      return fault;
    }
    if (std::isnan(real) || real == header_.nodata) {
      value = header_.whole_nodata;
      return textio::NumberFault::kNone;
    }
    std::optional<Decimal> exact = parse_decimal(text);
    std::optional<std::int64_t> whole = exact && exact->is_whole() ? ceiling(*exact) : std::nullopt;
    if (!whole) return textio::NumberFault::kMalformed;
    if (*whole < INT32_MIN || *whole > INT32_MAX) return textio::NumberFault::kOutOfRange;
    value = static_cast<std::int32_t>(*whole);
    return textio::NumberFault::kNone;
  }

 private:
  const GridHeader& header_;
};

// A cell that its row leaves unset is no-data.
std::int32_t unset_cell(const GridHeader& header, std::int32_t) { return header.whole_nodata; }
float unset_cell(const GridHeader& header, float) { return header.nodata; }

// The row's place in the file, counted from 1 at its first (top) row.
std::int64_t file_row(const GridHeader& header, std::int64_t row) {
  return std::int64_t{header.nrows} - row;
}

template <class T>
void read_row_of(int unit, const GridHeader& header, std::int64_t row, std::string_view& pending,
                 std::span<T> values) {
  MaskValues whole(header);
  textio::RowPlace place{file_row(header, row), std::is_same_v<T, std::int32_t> ? &whole : nullptr};
  textio::read_row(unit, pending, values, unset_cell(header, T{}), place);
}

template <class T>
std::ptrdiff_t read_row_part_of(int unit, const GridHeader& header, std::int64_t row,
                                textio::TakenLines lines, std::span<T> values) {
  MaskValues whole(header);
  textio::RowPlace place{file_row(header, row), std::is_same_v<T, std::int32_t> ? &whole : nullptr};
  return textio::read_row_part(unit, lines, values, unset_cell(header, T{}), place);
}

template <class T>
void read_row_at(int unit, const GridHeader& header, std::int64_t row, std::span<T> values) {
  // The top row starts with the line that the header read, if it read one.
  std::string_view pending;
  if (row == std::int64_t{header.nrows} - 1) pending = header.first_row;
  read_row_of(unit, header, row, pending, values);
}

}  // namespace

void read_row(int unit, const GridHeader& header, std::int64_t row,
              std::span<std::int32_t> values) {
  read_row_at(unit, header, row, values);
}
void read_row(int unit, const GridHeader& header, std::int64_t row, std::span<float> values) {
  read_row_at(unit, header, row, values);
}

void read_row(int unit, const GridHeader& header, std::int64_t row, std::string_view& pending,
              std::span<std::int32_t> values) {
  read_row_of(unit, header, row, pending, values);
}
void read_row(int unit, const GridHeader& header, std::int64_t row, std::string_view& pending,
              std::span<float> values) {
  read_row_of(unit, header, row, pending, values);
}

std::ptrdiff_t read_row_part(int unit, const GridHeader& header, std::int64_t row,
                             textio::TakenLines lines, std::span<std::int32_t> values) {
  return read_row_part_of(unit, header, row, lines, values);
}
std::ptrdiff_t read_row_part(int unit, const GridHeader& header, std::int64_t row,
                             textio::TakenLines lines, std::span<float> values) {
  return read_row_part_of(unit, header, row, lines, values);
}

}  // namespace grid

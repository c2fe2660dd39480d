/*
 * Builds a grid's header as fixed-width text lines, writes it to a unit, and works out the byte
 * size of header plus rows. Writing and sizing both go through header_text, so a layout change
 * reaches both.
 */
#include "grid/grid.h"

#include "textio/record_out.h"
#include "textio/run_end.h"
#include "textio/units.h"

namespace grid {
namespace {

constexpr std::size_t kKeywordField = 14;
constexpr std::size_t kValueField = 12;

// The keyword padded to its field, then the value right-aligned in its field, or right after the
// keyword's field when it is longer.
std::string header_line(std::string_view keyword, std::string_view value) {
  std::string line(keyword);
  // This would also cut a keyword longer than 14 characters; the longest used here, NODATA_value,
  // has 12.
  line.resize(kKeywordField, ' ');
  // The test keeps the unsigned subtraction from wrapping: "250" gets 9 spaces, a value of 12 or
  // more characters none.
  if (value.size() < kValueField) line.append(kValueField - value.size(), ' ');
  line += value;
  return line + "\r\n";
}

}  // namespace

std::string header_text(std::int32_t ncols, std::int32_t nrows, const Decimal& xllcorner,
                        const Decimal& yllcorner, const Decimal& dx, const Decimal& dy,
                        std::int32_t whole_nodata) {
  std::string text = header_line("ncols", std::to_string(ncols)) +
                     header_line("nrows", std::to_string(nrows)) +
                     header_line("xllcorner", decimal_text(xllcorner)) +
                     header_line("yllcorner", decimal_text(yllcorner));
  // Cells that are not square as GDAL writes them.
  if (dx == dy) {
    text += header_line("cellsize", decimal_text(dx));
  } else {
    text += header_line("dx", decimal_text(dx)) + header_line("dy", decimal_text(dy));
  }
  return text + header_line("NODATA_value", std::to_string(whole_nodata));
}

std::int64_t written_size(const GridHeader& geometry) {
  // Zero serves for any no-data value: an int32 takes at most 11 characters, so its line is always
  // 14 + 12 + 2 = 28 bytes.
  auto header = header_text(geometry.ncols, geometry.nrows, geometry.xllcorner, geometry.yllcorner,
                            geometry.dx, geometry.dy, 0);
  // Widened before multiplying, so the product is not limited to 32 bits.
  return static_cast<std::int64_t>(header.size()) +
         std::int64_t{geometry.nrows} * textio::grid_row_bytes(geometry.ncols);
}

void SAVE_HEADGIS(int unit, std::int32_t ncols, std::int32_t nrows, const Decimal& xllcorner,
                  const Decimal& yllcorner, const Decimal& dx, const Decimal& dy,
                  std::int32_t whole_nodata) {
  textio::Routine routine("SAVE_HEADGIS");
  textio::put(unit, header_text(ncols, nrows, xllcorner, yllcorner, dx, dy, whole_nodata));
}

}  // namespace grid

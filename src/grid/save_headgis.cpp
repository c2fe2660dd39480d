#include "grid/grid.h"
#include "textio/record_out.h"
#include "textio/run_end.h"

namespace grid {
namespace {

constexpr std::int64_t kHeaderLines = 6;
constexpr std::int64_t kHeaderLineBytes = 14 + 12 + 2;  // keyword field, number field, line end

}  // namespace

std::int64_t written_size(const GridHeader& geometry) {
  return kHeaderLines * kHeaderLineBytes +
         std::int64_t{geometry.nrows} * textio::grid_row_bytes(geometry.ncols);
}

void SAVE_HEADGIS(int unit, std::int32_t ncols, std::int32_t nrows, std::int32_t xllcorner,
                  std::int32_t yllcorner, std::int32_t cellsize, std::int32_t whole_nodata) {
  textio::Routine routine("SAVE_HEADGIS");
  textio::write_text_number(unit, "ncols         ", ncols);
  textio::write_text_number(unit, "nrows         ", nrows);
  textio::write_text_number(unit, "xllcorner     ", xllcorner);
  textio::write_text_number(unit, "yllcorner     ", yllcorner);
  textio::write_text_number(unit, "cellsize      ", cellsize);
  textio::write_text_number(unit, "NODATA_value  ", whole_nodata);
}

}  // namespace grid

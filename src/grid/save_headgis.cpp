#include "grid/grid.h"
#include "textio/record_out.h"
#include "textio/run_end.h"

namespace grid {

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

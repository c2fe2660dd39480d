#include "grid/grid.h"
#include "textio/clock.h"
#include "textio/record_out.h"
#include "textio/run_end.h"
#include "textio/units.h"

namespace grid {
namespace {

std::int64_t right_edge(const GridHeader& h) {
  return std::int64_t{h.xllcorner} + std::int64_t{h.cellsize} * h.ncols;
}
std::int64_t top_edge(const GridHeader& h) {
  return std::int64_t{h.yllcorner} + std::int64_t{h.cellsize} * h.nrows;
}

}  // namespace

bool covers(const GridHeader& level, const GridHeader& mask) {
  return level.xllcorner <= mask.xllcorner && right_edge(level) >= right_edge(mask) &&
         level.yllcorner <= mask.yllcorner && top_edge(level) >= top_edge(mask) &&
         level.cellsize == mask.cellsize;
}

void CHECK_HEADGIS(int unit, GridHeader& level, const GridHeader& mask, int log_unit,
                   const std::string& log_name) {
  textio::Routine routine("CHECK_HEADGIS");
  GET_HEADGIS(unit, level, GridRole::kLevel);
  if (covers(level, mask)) return;
  textio::open_append(log_unit, log_name);
  textio::write_texts(log_unit, {"WARNING: Dimensions map do not fit mask:"});
  textio::write_text_numbers(log_unit, "NCOLS    ", mask.ncols, level.ncols);
  textio::write_text_numbers(log_unit, "ROWS     ", mask.nrows, level.nrows);
  textio::write_text_numbers(log_unit, "XLLCORNER", mask.xllcorner, level.xllcorner);
  textio::write_text_numbers(log_unit, "YLLCORNER", mask.yllcorner, level.yllcorner);
  textio::write_text_numbers(log_unit, "CELLSIZE ", mask.cellsize, level.cellsize);
  textio::DateTime stamp = textio::date_and_time();
  textio::write_texts(log_unit, {stamp.date, " ", stamp.time, " Input error"});
  textio::write_texts(textio::kConsoleOut, {"Dimensions map do not fit mask"});
}

}  // namespace grid

// Grid files: ESRI ASCII grids of six header lines and the cell values row by row, top row first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "grid/decimal.h"
#include "textio/record_in.h"

namespace grid {

// A grid's header as read. Corners and cell sizes are exact: a value that reads as a whole 32-bit
// real is that whole number, any other the value its text denotes.
struct GridHeader {
  std::int32_t ncols = 0;
  std::int32_t nrows = 0;
  Decimal xllcorner;
  Decimal yllcorner;
  Decimal dx;                     // cell width
  Decimal dy;                     // cell height; dx for square cells
  float nodata = 0;               // NaN for a no-data value `nan`
  std::int32_t whole_nodata = 0;  // the no-data value rounded up; -9999 if no int32 holds it
  std::string first_row;          // the body's first line with a line feed, when the header read it

  bool square() const { return dx == dy; }
};

/// Reads the header lines; the file then stands at its first body line. When each of the first
/// five lines begins with a known keyword (ncols, nrows, xllcorner or xllcenter, yllcorner or
/// yllcenter, cellsize or dx and dy, nodata_value, in any case), the header is read by keyword in
/// any order and ends at the first line without one; otherwise by position: five geometry lines
/// and the no-data line, which a grid without one lacks. A lower-left corner given as a centre
/// lies half a cell further out. A value that does not convert: console report, pause "Program
/// aborted", empty stop (exit code 1). Stops the run (exit code 1, a message naming the unit and
/// the file) on a keyword missing or given twice, and on a value beyond the 32-bit range.
void GET_HEADGIS(int unit, GridHeader& header);

/// True when the level grid covers the mask with the mask's cell width and height.
bool covers(const GridHeader& level, const GridHeader& mask);

// A level grid's geometry and the mask's in one unit (10^-scale map units), in which the level
// grid's cells are placed on the mask's exactly.
struct Placing {
  int scale = 0;
  Wide xllcorner = 0, yllcorner = 0, dx = 0, dy = 0;  // the level grid's
  Wide mask_xllcorner = 0, mask_yllcorner = 0, mask_dx = 0, mask_dy = 0;
};

/// The placing of the level grid on the mask; nothing when its values need more digits than
/// 128 bits hold (no grid of map units comes near).
std::optional<Placing> placing(const GridHeader& level, const GridHeader& mask);

/// Reads a level grid's header and, when the grid does not cover the mask with the mask's cell
/// size, writes the warning block to the log and "Dimensions map do not fit mask" to the console.
void CHECK_HEADGIS(int unit, GridHeader& level, const GridHeader& mask, int log_unit,
                   const std::string& log_name);

/// The bytes of a grid with this geometry as it is written, at the least.
std::int64_t written_size(const GridHeader& geometry);

/// Reads the body row `row` (counted from 0 at the bottom; the file lists the top row first) of
/// the grid of `header` into `values`. A cell that the row leaves unset (a null value, or a slash
/// that ends the row early) is no-data, never a value of another row. The top row starts with
/// the header's first_row when the header read it. Whole values (a mask's) may be
/// written as reals whose value is whole; NaN and the no-data value, however written, are the
/// whole no-data value. A value that does not convert ends the run with its failure report and a
/// line naming the file, the row (counted from 1 at the file's first), the column and the text.
void read_row(int unit, const GridHeader& header, std::int64_t row, std::span<std::int32_t> values);
void read_row(int unit, const GridHeader& header, std::int64_t row, std::span<float> values);

// For rows read on more than one thread, from lines that one thread takes from the unit.

/// As read_row, from the lines at the front of `pending` (taken from the unit, each ended by a
/// line feed) and then from the unit's; the lines the row takes leave `pending`.
void read_row(int unit, const GridHeader& header, std::int64_t row, std::string_view& pending,
              std::span<std::int32_t> values);
void read_row(int unit, const GridHeader& header, std::int64_t row, std::string_view& pending,
              std::span<float> values);

/// As read_row, from `lines` alone, which begin where a row begins in the file: the length of
/// the lines the row took, or -1, with nothing reported, when it needs more.
std::ptrdiff_t read_row_part(int unit, const GridHeader& header, std::int64_t row,
                             textio::TakenLines lines, std::span<std::int32_t> values);
std::ptrdiff_t read_row_part(int unit, const GridHeader& header, std::int64_t row,
                             textio::TakenLines lines, std::span<float> values);

/// Writes the header lines of a written grid: `cellsize` for square cells, `dx` and `dy` lines
/// for others. Each value stands right-aligned in 12 columns after a keyword field of 14, or
/// right after that field when it is longer.
void SAVE_HEADGIS(int unit, std::int32_t ncols, std::int32_t nrows, const Decimal& xllcorner,
                  const Decimal& yllcorner, const Decimal& dx, const Decimal& dy,
                  std::int32_t whole_nodata);

/// The header lines as SAVE_HEADGIS writes them, line ends included.
std::string header_text(std::int32_t ncols, std::int32_t nrows, const Decimal& xllcorner,
                        const Decimal& yllcorner, const Decimal& dx, const Decimal& dy,
                        std::int32_t whole_nodata);

/// The cell number NX * IYPOS + IXPOS of the point (IX, IY), with IXPOS counted from 1 at the
/// left and IYPOS from 0 at the bottom row (divisions truncate toward zero). Coordinates are in
/// any one unit (map units, or 10^-scale map units). A point outside the grid: bell, console
/// report, pause, stop "FOUT RASNR" (exit code 1).
void RASNR(Wide xllcorner, Wide yllcorner, Wide IDX, Wide IDY, std::int64_t NX, std::int64_t NY,
           Wide IX, Wide IY, std::int64_t& ICEL);

/// As RASNR, but a point outside the grid only sets `inside` to false.
void RASNR2(Wide xllcorner, Wide yllcorner, Wide IDX, Wide IDY, std::int64_t NX, std::int64_t NY,
            Wide IX, Wide IY, std::int64_t& ICEL, bool& inside);

}  // namespace grid

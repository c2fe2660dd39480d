// Grid files: ESRI ASCII grids of six header lines and the cell values row by row, top row first.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace grid {

// The six header lines as read; geometry in whole map units, rounded up when read.
struct GridHeader {
  std::int32_t ncols = 0;
  std::int32_t nrows = 0;
  std::int32_t xllcorner = 0;
  std::int32_t yllcorner = 0;
  std::int32_t cellsize = 0;
  float nodata = 0;
  std::int32_t whole_nodata = 0;  // the no-data value rounded up
  std::string first_row;  // the sixth line when it was the body's first row; else empty
};

/// Reads the next header line's value from column 14 on (from the keyword's end when the field
/// is blank) and returns it rounded up. A value that does not convert: console report, pause
/// "Program aborted", empty stop (exit code 1).
std::int32_t INTGIS(int unit);

/// Reads the no-data line's value from column 15 on (from the keyword's end when the field is
/// blank), unchanged. A line that begins as a number is the first body row of a grid without a
/// no-data line: it is kept in `first_row` for the body's reading, and the value is -9999.
float REALGIS(int unit, std::string& first_row);

// The mask's geometry is that of every written grid; a level grid's is only matched against it.
enum class GridRole { kMask, kLevel };

/// Reads the six header lines (five when there is no no-data line); the file then stands at its
/// first body line. A lower-left corner given as `xllcenter`/`yllcenter` lies half a cell further
/// out. Stops the run (exit code 1, a message naming the value, the unit and the file) on a `dx`
/// line, on a cell size that is not whole and, for the mask, on a corner that is not whole.
void GET_HEADGIS(int unit, GridHeader& header, GridRole role = GridRole::kMask);

/// True when the level grid covers the mask with the mask's cell size.
bool covers(const GridHeader& level, const GridHeader& mask);

/// Reads a level grid's header and, when the grid does not cover the mask with the mask's cell
/// size, writes the warning block to the log and "Dimensions map do not fit mask" to the console.
void CHECK_HEADGIS(int unit, GridHeader& level, const GridHeader& mask, int log_unit,
                   const std::string& log_name);

/// The bytes of a grid with this geometry as it is written, at the least.
std::int64_t written_size(const GridHeader& geometry);

/// Reads the body row `row` (counted from 0 at the bottom; the file lists the top row first) of
/// the grid of `header` into `values`. A cell that the row leaves unset (a null value, or a slash
/// that ends the row early) is no-data, never a value of another row. The top row starts with
/// the header's first_row when the grid has no no-data line.
void read_row(int unit, const GridHeader& header, std::int64_t row,
              std::span<std::int32_t> values);
void read_row(int unit, const GridHeader& header, std::int64_t row, std::span<float> values);

// For rows read on more than one thread, from lines that one thread takes from the unit.

/// As read_row, from the lines at the front of `pending` (taken from the unit, each ended by a
/// line feed) and then from the unit's; the lines the row takes leave `pending`.
void read_row(int unit, const GridHeader& header, std::string_view& pending,
              std::span<std::int32_t> values);
void read_row(int unit, const GridHeader& header, std::string_view& pending,
              std::span<float> values);

/// As read_row, from the lines of `text` alone, which begins where a row begins in the file:
/// the length of the lines the row took, or -1, with nothing reported, when it needs more.
std::ptrdiff_t read_row_part(int unit, const GridHeader& header, std::string_view text,
                             std::span<std::int32_t> values);
std::ptrdiff_t read_row_part(int unit, const GridHeader& header, std::string_view text,
                             std::span<float> values);

/// Writes the six header lines of a written grid.
void SAVE_HEADGIS(int unit, std::int32_t ncols, std::int32_t nrows, std::int32_t xllcorner,
                  std::int32_t yllcorner, std::int32_t cellsize, std::int32_t whole_nodata);

/// The cell number NX * IYPOS + IXPOS of the point (IX, IY), with IXPOS counted from 1 at the
/// left and IYPOS from 0 at the bottom row (divisions truncate toward zero). A point outside the
/// grid: bell, console report, pause, stop "FOUT RASNR" (exit code 1).
void RASNR(std::int64_t xllcorner, std::int64_t yllcorner, std::int64_t IDX, std::int64_t IDY,
           std::int64_t NX, std::int64_t NY, std::int64_t IX, std::int64_t IY, std::int64_t& ICEL);

/// As RASNR, but a point outside the grid only sets `inside` to false.
void RASNR2(std::int64_t xllcorner, std::int64_t yllcorner, std::int64_t IDX, std::int64_t IDY,
            std::int64_t NX, std::int64_t NY, std::int64_t IX, std::int64_t IY, std::int64_t& ICEL,
            bool& inside);

}  // namespace grid

#include <cmath>
#include <span>
#include <string_view>

#include "grid/grid.h"
#include "textio/clock.h"
#include "textio/record_in.h"
#include "textio/record_out.h"
#include "textio/run_end.h"
#include "textio/units.h"

namespace grid {
namespace {

constexpr std::size_t kLineLength = 100;
constexpr std::size_t kGeometryField = 13;  // geometry values from column 14
constexpr std::size_t kNoDataField = 14;    // the no-data value from column 15

bool separates(char c) { return c == ' ' || c == '\t' || c == ',' || c == '/'; }

// The value field from `first` on. An item that already begins left of the field (GIS writers
// put "NODATA_value -9999" with the sign in column 14) is taken whole from where it begins.
std::string_view value_field(std::string_view line, std::size_t first) {
  std::size_t start = first;
  if (!separates(line[first - 1]) && !separates(line[first])) {
    while (start > 0 && !separates(line[start - 1])) --start;
  }
  return line.substr(start);
}

// A field whose first item is empty (a comma or slash first) holds no number.
bool begins_with_empty_item(std::string_view field) {
  std::size_t first = field.find_first_not_of(" \t");
  return first != std::string_view::npos && (field[first] == ',' || field[first] == '/');
}

// The value rounded up, which must be a whole number of the 32-bit range.
std::int32_t rounded_up(float value, int unit, std::string_view line) {
  float whole = std::ceil(value);
  if (!(whole >= -2147483648.0f && whole < 2147483648.0f)) {
    std::string_view shown = line.substr(0, line.find_last_not_of(' ') + 1);
    textio::stop("Grid header value is not a whole number in range, unit " + std::to_string(unit) +
                     ", file " + textio::unit_path(unit) + ": " + std::string(shown),
                 textio::kErrorStopCode);
  }
  return static_cast<std::int32_t>(whole);
}

struct HeaderValue {
  std::string line = std::string(kLineLength, ' ');
  float value = 0;
};

}  // namespace

std::int32_t INTGIS(int unit) {
  textio::Routine routine("INTGIS");
  HeaderValue read;
  textio::read_text(unit, read.line);
  std::string_view field = value_field(read.line, kGeometryField);
  int status = begins_with_empty_item(field)
                   ? textio::kInputConversion
                   : textio::read_list(field, std::span(&read.value, 1), textio::ReadMode::kErrorStatus);
  if (status > 0) {
    textio::write_free(textio::kConsoleOut, {"Error reading heading"});
    textio::write_free(textio::kConsoleOut, {std::string_view(read.line)});
    textio::write_free(textio::kConsoleOut, {read.value});
    textio::pause("Program aborted");
    textio::stop("", textio::kErrorStopCode);
  }
  return rounded_up(read.value, unit, read.line);
}

float REALGIS(int unit) {
  textio::Routine routine("REALGIS");
  HeaderValue read;
  textio::read_text(unit, read.line);
  std::string_view field = value_field(read.line, kNoDataField);
  if (begins_with_empty_item(field)) textio::fail(textio::kInputConversion, textio::kTextUnit, {});
  textio::read_list(field, std::span(&read.value, 1));
  return read.value;
}

void GET_HEADGIS(int unit, GridHeader& header) {
  textio::Routine routine("GET_HEADGIS");
  header.ncols = INTGIS(unit);
  header.nrows = INTGIS(unit);
  header.xllcorner = INTGIS(unit);
  header.yllcorner = INTGIS(unit);
  header.cellsize = INTGIS(unit);
  header.nodata = REALGIS(unit);
  header.whole_nodata = rounded_up(header.nodata, unit, "the no-data value");
}

}  // namespace grid

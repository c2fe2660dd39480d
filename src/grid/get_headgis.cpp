#include <charconv>
#include <cmath>
#include <span>
#include <string_view>

#include "grid/grid.h"
#include "textio/console.h"
#include "textio/text_classes.h"
#include "textio/record_in.h"
#include "textio/record_out.h"
#include "textio/run_end.h"
#include "textio/units.h"

namespace grid {
namespace {

constexpr std::size_t kLineLength = 100;
constexpr std::size_t kGeometryField = 13;  // geometry values from column 14
constexpr std::size_t kNoDataField = 14;    // the no-data value from column 15
constexpr float kDefaultNoData = -9999;     // the format's no-data value when a grid has no line

bool separates(char c) { return c == ' ' || c == '\t' || c == ',' || c == '/'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The line's first item, its keyword.
std::string_view keyword(std::string_view line) {
  std::size_t start = 0;
  while (start < line.size() && is_blank(line[start])) ++start;
  std::size_t end = start;
  while (end < line.size() && !separates(line[end])) ++end;
  return line.substr(start, end - start);
}

bool is_keyword(std::string_view line, std::string_view upper) {
  return textio::equals_ignoring_case(keyword(line), upper);
}

// The value field from `first` on. An item that already begins left of the field (GIS writers
// put "NODATA_value -9999" with the sign in column 14) is taken whole from where it begins; a
// field that holds no item at all gives the first item after the keyword ("ncols 400",
// "NODATA_value 0", a tab after the keyword).
std::string_view value_field(std::string_view line, std::size_t first) {
  std::size_t start = first;
  if (line.find_first_not_of(" \t", first) == std::string_view::npos) {
    std::string_view word = keyword(line);
    start = static_cast<std::size_t>(word.data() + word.size() - line.data());
  } else if (!separates(line[first - 1]) && !separates(line[first])) {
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
std::int32_t rounded_up(double value, int unit, std::string_view line) {
  double whole = std::ceil(value);
  if (!(whole >= -2147483648.0 && whole < 2147483648.0)) {
    std::string_view shown = line.substr(0, line.find_last_not_of(' ') + 1);
    textio::stop("Grid header value is not a whole number in range, unit " + std::to_string(unit) +
                     ", file " + textio::unit_path(unit) + ": " + std::string(shown),
                 textio::kErrorStopCode);
  }
  return static_cast<std::int32_t>(whole);
}

// Stops the run when a value that places the written grids is not whole: rounding it would move
// them. The value is shown as the 32-bit real it was read as, as briefly as it reads back.
void require_whole(double value, std::string_view what, int unit) {
  if (value == std::floor(value)) return;
  char shown[32];
  auto [end, error] = std::to_chars(shown, shown + sizeof shown, static_cast<float>(value));
  textio::stop_on_file(std::string(what) + " is not a whole number (" + std::string(shown, end) +
             "): the rewritten grids would move",
         unit);
}

struct HeaderValue {
  std::string line = std::string(kLineLength, ' ');
  float value = 0;
};

// INTGIS's reading: the next geometry line and its value as read, before it is rounded up. A
// value that does not convert: the console report and the stop.
HeaderValue read_geometry_line(int unit) {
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
  return read;
}

// A sixth line that begins the way a number does is the first body row of a grid without a
// no-data line.
bool is_body_row(std::string_view line) {
  std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos) return false;
  char c = line[first];
  return textio::is_digit(c) || c == '-' || c == '+' || c == '.';
}

}  // namespace

std::int32_t INTGIS(int unit) {
  HeaderValue read = read_geometry_line(unit);
  return rounded_up(read.value, unit, read.line);
}

float REALGIS(int unit, std::string& first_row) {
  textio::Routine routine("REALGIS");
  std::string whole_line = textio::read_whole_line(unit);
  if (is_body_row(whole_line)) {
    first_row = std::move(whole_line);
    return kDefaultNoData;
  }
  HeaderValue read;
  textio::fill_text(whole_line, read.line);
  std::string_view field = value_field(read.line, kNoDataField);
  if (begins_with_empty_item(field)) textio::fail(textio::kInputConversion, textio::kTextUnit, {});
  textio::read_list(field, std::span(&read.value, 1));
  return read.value;
}

void GET_HEADGIS(int unit, GridHeader& header, GridRole role) {
  textio::Routine routine("GET_HEADGIS");
  header.ncols = INTGIS(unit);
  header.nrows = INTGIS(unit);
  HeaderValue x = read_geometry_line(unit);
  HeaderValue y = read_geometry_line(unit);
  HeaderValue size = read_geometry_line(unit);
  if (is_keyword(size.line, "DX")) {
    textio::stop_on_file("Cells are not square (a dx line in place of cellsize): only square cells are read",
           unit);
  }
  header.first_row.clear();
  header.nodata = REALGIS(unit, header.first_row);
  header.whole_nodata = rounded_up(header.nodata, unit, "the no-data value");

  // A centre lies half a cell inside the corner.
  auto corner = [&](const HeaderValue& read, std::string_view centre) {
    double value = read.value;
    return is_keyword(read.line, centre) ? value - double{size.value} / 2 : value;
  };
  double xllcorner = corner(x, "XLLCENTER");
  double yllcorner = corner(y, "YLLCENTER");
  header.xllcorner = rounded_up(xllcorner, unit, x.line);
  header.yllcorner = rounded_up(yllcorner, unit, y.line);
  header.cellsize = rounded_up(size.value, unit, size.line);
  // Every written grid carries the mask's geometry.
  require_whole(size.value, "Cell size", unit);
  if (role == GridRole::kMask) {
    require_whole(xllcorner, "Lower-left x", unit);
    require_whole(yllcorner, "Lower-left y", unit);
  }
}

}  // namespace grid

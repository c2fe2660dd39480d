#include "grid/grid.h"

#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "textio/console.h"
#include "textio/record_in.h"
#include "textio/record_out.h"
#include "textio/run_end.h"
#include "textio/text_classes.h"
#include "textio/units.h"

namespace grid {
namespace {

constexpr std::size_t kLineLength = 100;
constexpr std::size_t kGeometryField = 13;  // geometry values from column 14
constexpr std::size_t kNoDataField = 14;    // the no-data value from column 15
constexpr std::size_t kKeywordLines = 5;    // lines that decide between keywords and positions
constexpr float kDefaultNoData = -9999;     // the format's no-data value when a grid has no line
constexpr std::int32_t kWholeDefaultNoData = -9999;

// The line's first item, its keyword.
std::string_view keyword(std::string_view line) {
  std::size_t start = 0;
  while (start < line.size() && textio::is_list_blank(line[start])) ++start;
  std::size_t end = start;
  while (end < line.size() && !textio::is_separator(line[end])) ++end;
  return line.substr(start, end - start);
}

bool is_keyword(std::string_view line, std::string_view upper) {
  return textio::equals_ignoring_case(keyword(line), upper);
}

enum Keyword {
  kNcols,
  kNrows,
  kXllcorner,
  kYllcorner,
  kXllcenter,
  kYllcenter,
  kCellsize,
  kDx,
  kDy,
  kNoDataValue,
  kKeywords
};
constexpr std::array<std::string_view, kKeywords> kUpperNames = {
    "NCOLS",     "NROWS",    "XLLCORNER", "YLLCORNER", "XLLCENTER",
    "YLLCENTER", "CELLSIZE", "DX",        "DY",        "NODATA_VALUE"};

std::optional<Keyword> keyword_of(std::string_view line) {
  for (int k = 0; k < kKeywords; ++k) {
    if (is_keyword(line, kUpperNames[static_cast<std::size_t>(k)])) return static_cast<Keyword>(k);
  }
  return std::nullopt;
}

// The keyword as messages name it, in lower case.
std::string name_of(Keyword k) {
  std::string name(kUpperNames[static_cast<std::size_t>(k)]);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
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
  } else if (!textio::is_separator(line[first - 1]) && !textio::is_separator(line[first])) {
    while (start > 0 && !textio::is_separator(line[start - 1])) --start;
  }
  return line.substr(start);
}

// Read by keyword, a line's value is the first item after its keyword.
std::string_view after_keyword(std::string_view line) {
  std::string_view word = keyword(line);
  return line.substr(static_cast<std::size_t>(word.data() + word.size() - line.data()));
}

// A field whose first item is empty (a comma or slash first) holds no number.
bool begins_with_empty_item(std::string_view field) {
  std::size_t first = field.find_first_not_of(" \t");
  return first != std::string_view::npos && (field[first] == ',' || field[first] == '/');
}

// The text of the field's first item.
std::string first_item(std::string_view field) {
  std::size_t start = field.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  std::size_t end = start;
  while (end < field.size() && !textio::is_separator(field[end])) ++end;
  return std::string(field.substr(start, end - start));
}

[[noreturn]] void refuse_out_of_range(int unit, std::string_view line) {
  std::string_view shown = line.substr(0, line.find_last_not_of(' ') + 1);
  textio::stop("Grid header value is not a whole number in range, unit " + std::to_string(unit) +
                   ", file " + textio::unit_path(unit) + ": " + std::string(shown),
               textio::kErrorStopCode);
}

// The value rounded up, which must be a whole number of the 32-bit range.
std::int32_t rounded_up(double value, int unit, std::string_view line) {
  double whole = std::ceil(value);
  if (!(whole >= -2147483648.0 && whole < 2147483648.0)) refuse_out_of_range(unit, line);
  return static_cast<std::int32_t>(whole);
}

// The whole no-data value: the no-data value rounded up, or the format's -9999 when no 32-bit
// whole number holds it (NaN, -3.4028234663852886e+38, 1e30).
std::int32_t whole_nodata_of(float nodata) {
  double whole = std::ceil(double{nodata});
  if (!(whole >= -2147483648.0 && whole < 2147483648.0)) return kWholeDefaultNoData;
  return static_cast<std::int32_t>(whole);
}

struct HeaderValue {
  std::string line = std::string(kLineLength, ' ');
  float value = 0;
  std::string item;  // the value's text
};

// INTGIS's reading: a geometry line's value from its field, as read, before it is rounded up. A
// value that does not convert: the console report and the stop.
HeaderValue read_geometry(std::string_view whole_line, bool by_keyword) {
  textio::Routine routine("INTGIS");
  HeaderValue read;
  textio::fill_text(whole_line, read.line);
  std::string_view field =
      by_keyword ? after_keyword(read.line) : value_field(read.line, kGeometryField);
  int status = begins_with_empty_item(field) ? textio::kInputConversion
                                             : textio::read_list(field, std::span(&read.value, 1),
                                                                 textio::ReadMode::kErrorStatus);
  if (status > 0) {
    textio::write_free(textio::kConsoleOut, {"Error reading heading"});
    textio::write_free(textio::kConsoleOut, {std::string_view(read.line)});
    textio::write_free(textio::kConsoleOut, {read.value});
    textio::pause("Program aborted");
    textio::stop("", textio::kErrorStopCode);
  }
  read.item = first_item(field);
  return read;
}

// REALGIS's reading of a no-data line's value, unchanged.
float read_nodata(std::string_view whole_line, bool by_keyword) {
  textio::Routine routine("REALGIS");
  std::string line(kLineLength, ' ');
  textio::fill_text(whole_line, line);
  std::string_view field = by_keyword ? after_keyword(line) : value_field(line, kNoDataField);
  if (begins_with_empty_item(field)) textio::fail(textio::kInputConversion, textio::kTextUnit, {});
  float value = 0;
  textio::read_list(field, std::span(&value, 1));
  return value;
}

// A line that begins the way a number does is the first body row of a grid without a no-data
// line.
bool is_body_row(std::string_view line) {
  std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos) return false;
  char c = line[first];
  return textio::is_digit(c) || c == '-' || c == '+' || c == '.';
}

// A corner, centre or cell size: the whole number that its 32-bit reading is, or else exactly the
// value its text denotes.
Decimal geometry_value(const HeaderValue& read, int unit) {
  if (read.value == std::floor(read.value)) {
    return Decimal::whole(rounded_up(read.value, unit, read.line));
  }
  rounded_up(read.value, unit, read.line);  // NaN or beyond the 32-bit range
  std::optional<Decimal> exact = parse_decimal(read.item);
  if (!exact) refuse_out_of_range(unit, read.line);
  return *exact;
}

// The lower-left corner of a corner or centre line: a centre lies half a cell further in.
Decimal corner_of(const HeaderValue& read, bool centre, const Decimal& size, int unit) {
  Decimal value = geometry_value(read, unit);
  if (!centre) return value;
  std::optional<Decimal> corner = difference(value, half(size));
  std::optional<std::int64_t> whole = corner ? ceiling(*corner) : std::nullopt;
  if (!whole || *whole < INT32_MIN || *whole > INT32_MAX) refuse_out_of_range(unit, read.line);
  return *corner;
}

[[noreturn]] void refuse_keyword(std::string_view problem, std::string_view keyword_text,
                                 int unit) {
  textio::stop_on_file(
      "Grid header keyword " + std::string(problem) + ": " + std::string(keyword_text), unit);
}

// Today's reading: five geometry lines and the no-data line by their positions; `lines` holds the
// first ones read.
void read_by_position(int unit, std::vector<std::string>& lines, GridHeader& header) {
  std::array<HeaderValue, kKeywordLines> read;
  for (std::size_t n = 0; n < kKeywordLines; ++n) {
    if (n == lines.size()) lines.push_back(textio::read_whole_line(unit));
    read[n] = read_geometry(lines[n], false);
    if (n == 0) header.ncols = rounded_up(read[n].value, unit, read[n].line);
    if (n == 1) header.nrows = rounded_up(read[n].value, unit, read[n].line);
  }
  const HeaderValue& size = read[4];
  if (is_keyword(size.line, "DX")) {
    textio::stop_on_file(
        "Cells are not square (a dx line in place of cellsize): only square cells are read", unit);
  }
  header.first_row.clear();
  std::string sixth = textio::read_whole_line(unit);
  if (is_body_row(sixth)) {
    header.first_row = std::move(sixth) + '\n';
    header.nodata = kDefaultNoData;
  } else {
    header.nodata = read_nodata(sixth, false);
  }
  header.whole_nodata = whole_nodata_of(header.nodata);
  header.dx = header.dy = geometry_value(size, unit);
  header.xllcorner = corner_of(read[2], is_keyword(read[2].line, "XLLCENTER"), header.dx, unit);
  header.yllcorner = corner_of(read[3], is_keyword(read[3].line, "YLLCENTER"), header.dy, unit);
}

// Reading by keyword, in any order: the header ends at the first line without a known keyword,
// which is the body's first row.
void read_by_keyword(int unit, std::vector<std::string>& lines, GridHeader& header) {
  std::string_view line;
  header.first_row.clear();
  while (textio::next_line(unit, line)) {
    if (!keyword_of(line)) {
      header.first_row = std::string(line) + '\n';
      break;
    }
    lines.emplace_back(line);
  }
  // The line of each keyword; each of x, y and the cell size given once, in one way.
  std::array<const std::string*, kKeywords> at{};
  auto given = [&](Keyword k) { return at[static_cast<std::size_t>(k)] != nullptr; };
  for (const std::string& text : lines) {
    Keyword k = *keyword_of(text);
    if (given(k)) refuse_keyword("given twice", name_of(k), unit);
    auto clash = [&](Keyword other) {
      if (given(other)) {
        refuse_keyword("given twice", name_of(k) + " (after " + name_of(other) + ")", unit);
      }
    };
    if (k == kXllcorner) clash(kXllcenter);
    if (k == kXllcenter) clash(kXllcorner);
    if (k == kYllcorner) clash(kYllcenter);
    if (k == kYllcenter) clash(kYllcorner);
    if (k == kCellsize) {
      clash(kDx);
      clash(kDy);
    }
    if (k == kDx || k == kDy) clash(kCellsize);
    at[static_cast<std::size_t>(k)] = &text;
  }
  if (!given(kNcols)) refuse_keyword("missing", "ncols", unit);
  if (!given(kNrows)) refuse_keyword("missing", "nrows", unit);
  if (!given(kXllcorner) && !given(kXllcenter)) {
    refuse_keyword("missing", "xllcorner (or xllcenter)", unit);
  }
  if (!given(kYllcorner) && !given(kYllcenter)) {
    refuse_keyword("missing", "yllcorner (or yllcenter)", unit);
  }
  if (!given(kCellsize)) {
    if (!given(kDx) && !given(kDy)) refuse_keyword("missing", "cellsize (or dx and dy)", unit);
    if (!given(kDx)) refuse_keyword("missing", "dx", unit);
    if (!given(kDy)) refuse_keyword("missing", "dy", unit);
  }

  auto value = [&](Keyword k) { return read_geometry(*at[static_cast<std::size_t>(k)], true); };
  HeaderValue ncols = value(kNcols);
  HeaderValue nrows = value(kNrows);
  bool x_centre = given(kXllcenter);
  bool y_centre = given(kYllcenter);
  HeaderValue x = value(x_centre ? kXllcenter : kXllcorner);
  HeaderValue y = value(y_centre ? kYllcenter : kYllcorner);
  header.ncols = rounded_up(ncols.value, unit, ncols.line);
  header.nrows = rounded_up(nrows.value, unit, nrows.line);
  if (given(kCellsize)) {
    header.dx = header.dy = geometry_value(value(kCellsize), unit);
  } else {
    header.dx = geometry_value(value(kDx), unit);
    header.dy = geometry_value(value(kDy), unit);
  }
  header.nodata =
      given(kNoDataValue) ? read_nodata(*at[std::size_t{kNoDataValue}], true) : kDefaultNoData;
  header.whole_nodata = whole_nodata_of(header.nodata);
  header.xllcorner = corner_of(x, x_centre, header.dx, unit);
  header.yllcorner = corner_of(y, y_centre, header.dy, unit);
}

}  // namespace

void GET_HEADGIS(int unit, GridHeader& header) {
  textio::Routine routine("GET_HEADGIS");
  // The first lines, up to the first without a known keyword.
  std::vector<std::string> lines;
  bool by_keyword = true;
  while (by_keyword && lines.size() < kKeywordLines) {
    lines.push_back(textio::read_whole_line(unit));
    by_keyword = keyword_of(lines.back()).has_value();
  }
  if (by_keyword) {
    read_by_keyword(unit, lines, header);
  } else {
    read_by_position(unit, lines, header);
  }
  // Every place the run computes from the grid's own geometry must be exact.
  if (!placing(header, header)) {
    textio::stop_on_file("Grid header values have more digits than can be placed exactly", unit);
  }
}

}  // namespace grid

// Writing records: the program's record layouts and the free-form record. Every record ends
// with CR LF, except the open lines left for an answer or for progress marks.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "textio/clock.h"

namespace textio {

// Composes one line from fields; skips add blanks only when something is written after them.
class Record {
 public:
  Record& text(std::string_view value);
  Record& text(std::string_view value, int width);  // the first `width` characters, right-aligned
  Record& integer(std::int64_t value, int width = 12);
  Record& real(float value);
  Record& skip(int columns);
  /// Writes the line with its line end; reports an output conversion error after it.
  void end(int unit);
  /// Writes the line without a line end (an open line), at once.
  void end_open(int unit);

 private:
  char* field(std::size_t width);
  void finish(int unit, bool line_end);

  std::string line_;
  std::size_t pending_skip_ = 0;
  bool conversion_error_ = false;
};

/// Texts one after the other on one line (the one-text, up to 10 and up to 100 texts layouts).
void write_texts(int unit, std::initializer_list<std::string_view> texts);

/// A text and a whole number in 12 columns.
void write_text_number(int unit, std::string_view text, std::int64_t number);

/// A text and two whole numbers in 12 columns each.
void write_text_numbers(int unit, std::string_view text, std::int32_t first, std::int32_t second);

/// Two empty lines, the text, one empty line.
void write_start_banner(int unit, std::string_view text);

/// A line end, the heading, then four blanks and the ruler.
void write_grid_banner(int unit, std::string_view heading, std::string_view ruler);

/// The text without a line end (progress marks and the blanks before them).
void write_open_text(int unit, std::string_view text);

/// The text, left open for an answer.
void write_prompt(int unit, std::string_view text);

/// One blank and the text, left open for an answer.
void write_blank_prompt(int unit, std::string_view text);

/// One blank, the name at its full length, one blank and the question, left open.
void write_name_question(int unit, std::string_view name, std::string_view question);

/// A line end alone: ends an open line, or writes an empty line.
void write_empty_line(int unit);

/// Five blanks, the date and time texts, then the tail text.
void write_stamped_line(int unit, const DateTime& stamp, std::string_view tail);

/// Five blanks, the date and time texts, the unit number in 2 columns and the file name.
void write_input_file_line(int unit, const DateTime& stamp, std::int32_t file_unit,
                           std::string_view name);

/// Five blanks, the date and time texts, " unit ", the unit number in 2 columns, " finalized".
void write_finished_file_line(int unit, const DateTime& stamp, std::int32_t file_unit);

/// "+", a blank and the bell character.
void write_bell_line(int unit);

/// The values in 15-column real fields, 1000 to a line; an empty row is an empty line.
void write_grid_row(int unit, std::span<const float> values);

/// A grid row's text as write_grid_row writes it, formatted apart from any unit (on any thread)
/// and written afterwards. Its room grows to the longest row it held and is kept for the next.
class GridRowText {
 public:
  void format(std::span<const float> values);
  std::string_view text() const { return {bytes_.get(), size_}; }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

/// A row formatted apart: the bytes that write_grid_row writes for its values.
void write_grid_row(int unit, const GridRowText& row);

/// The bytes that write_grid_row writes for a row of `ncols` values, at the least (every value in
/// its 15 columns; a wider one takes more).
std::int64_t grid_row_bytes(std::int64_t ncols);

using FreeItem = std::variant<std::string_view, std::int64_t, float>;

/// A free-form record: lines of at most 80 columns, each begun by a text starting with a blank,
/// numbers in fields of 12 (whole) or 15 (real) columns.
void write_free(int unit, std::initializer_list<FreeItem> items);

}  // namespace textio

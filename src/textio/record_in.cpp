#include "textio/record_in.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "textio/exact_number.h"
#include "textio/plain_values.h"
#include "textio/run_end.h"
#include "textio/text_classes.h"
#include "textio/units.h"

namespace textio {
namespace {

// Where the lines of a free-form read come from, and how its failures are reported: a failed
// read, or a value that does not convert, in `column` (counted from 1) with its text.
struct UnitLines {
  int unit;
  bool next(std::string_view& line) const { return next_line(unit, line); }
  [[noreturn]] void fail_read(int number) const { fail(number, unit, unit_path(unit)); }
  [[noreturn]] void fail_value(int number, std::size_t, std::string_view) const {
    fail_read(number);
  }
};

// A grid row's value that does not convert: the report, then the row, column and text.
[[noreturn]] void fail_row_value(int number, int unit, const RowPlace& place, std::size_t column,
                                 std::string_view text) {
  if (place.row == 0) fail(number, unit, unit_path(unit));
  fail(number, unit, unit_path(unit),
       "  at row " + std::to_string(place.row) + ", column " + std::to_string(column) + " of " +
           unit_path(unit) + ": " + std::string(text) + "\r\n");
}

// Takes the first line off `text`: up to its first line feed, or all of it.
std::string_view take_line(std::string_view& text) {
  std::size_t feed = text.find('\n');
  std::string_view line = text.substr(0, feed);
  text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
  return line;
}

// Lines already taken from the unit, then the unit's own.
struct PendingThenUnitLines {
  std::string_view& pending;
  int unit;
  const RowPlace& place;
  bool next(std::string_view& line) {
    if (pending.empty()) return next_line(unit, line);
    line = take_line(pending);
    return true;
  }
  [[noreturn]] void fail_read(int number) const { fail(number, unit, unit_path(unit)); }
  [[noreturn]] void fail_value(int number, std::size_t column, std::string_view text) const {
    fail_row_value(number, unit, place, column, text);
  }
};

// The lines of a text that holds the start of a unit's row, with the unit's failures; a row that
// runs past the text's end stops its reading with ShortOfLines.
struct ShortOfLines {};
struct PartLines {
  std::string_view rest;
  std::int64_t count;  // the lines in `rest`, or -1
  int unit;
  const RowPlace& place;
  bool short_of_lines = false;
  bool next(std::string_view& line) {
    if (rest.empty()) {
      short_of_lines = true;
      return false;
    }
    if (count == 1) {  // the last line ends where the lines end: a long row's line is not searched
      line = rest.substr(0, rest.size() - 1);
      rest = {};
    } else {
      line = take_line(rest);
    }
    if (count > 0) --count;
    return true;
  }
  [[noreturn]] void fail_read(int number) const {
    if (short_of_lines) throw ShortOfLines{};
    fail(number, unit, unit_path(unit));
  }
  [[noreturn]] void fail_value(int number, std::size_t column, std::string_view text) const {
    fail_row_value(number, unit, place, column, text);
  }
};

struct TextLines {
  std::string_view text;
  bool given = false;
  bool next(std::string_view& line) {
    if (given) return false;
    given = true;
    line = text;
    return true;
  }
  [[noreturn]] void fail_read(int number) const { fail(number, kTextUnit, {}); }
  [[noreturn]] void fail_value(int number, std::size_t, std::string_view) const {
    fail_read(number);
  }
};

// The error number of a value that does not read.
int error_number(NumberFault fault) {
  switch (fault) {
    case NumberFault::kNone: return 0;
    case NumberFault::kBadCharacter: return kSyntaxError;
    case NumberFault::kMalformed:
    case NumberFault::kOutOfRange: break;
  }
  return kInputConversion;
}

int parse_value(std::string_view token, float& value) {
  return error_number(parse_real_value(token, value));
}
int parse_value(std::string_view token, std::int32_t& value) {
  return error_number(parse_integer_value(token, value));
}
int parse_value(std::string_view token, std::string& value) {
  fill_text(token, value);
  return 0;
}

// Reads the list into `items`. Items that a null value or a slash leaves out keep their values,
// or get `*unset` when it is given. Whole numbers in other spellings go to `whole` when given.
template <class T, class Lines>
int read_items(Lines& lines, std::span<T> items, ReadMode mode, const T* unset = nullptr,
               const WholeValues* whole = nullptr) {
  auto failed = [&](int number) {
    if (mode == ReadMode::kErrorStatus && number != kEndOfFile) return number;
    if (mode == ReadMode::kEndStatus && number == kEndOfFile) return -1;
    lines.fail_read(number);
  };
  std::size_t filled = 0;
  // A value that does not convert, with its text.
  auto failed_value = [&](int number, std::string_view text) {
    if (mode == ReadMode::kErrorStatus) return number;
    lines.fail_value(number, filled + 1, text);
  };
  std::string_view line;
  if (items.empty()) return lines.next(line) ? 0 : failed(kEndOfFile);

  auto leave_out = [&](std::size_t count) {
    std::size_t last = std::min(items.size(), filled + count);
    if (unset != nullptr)
      std::fill(items.begin() + static_cast<std::ptrdiff_t>(filled),
                items.begin() + static_cast<std::ptrdiff_t>(last), *unset);
    filled = last;
  };
  bool after_comma = true;  // at the start, or after a comma: a further comma gives a null value
  std::string quoted;       // a quoted text in hand, which may run over line ends
  char quote = 0;
  while (filled < items.size()) {
    if (!lines.next(line)) return failed(kEndOfFile);
    const char* p = line.data();
    const char* end = p + line.size();
    while (p < end && filled < items.size()) {
      if (quote != 0) {
        const char* close =
            static_cast<const char*>(std::memchr(p, quote, static_cast<std::size_t>(end - p)));
        if (close == nullptr) {
          quoted.append(p, end);
          p = end;
          break;
        }
        quoted.append(p, close);
        p = close + 1;
        if (p < end && *p == quote) {  // the quote written twice stands for itself
          quoted += quote;
          ++p;
          continue;
        }
        quote = 0;
        if constexpr (std::is_same_v<T, std::string>) parse_value(quoted, items[filled++]);
        after_comma = false;
        continue;
      }
      char c = *p;
      if (is_list_blank(c)) {
        ++p;
        continue;
      }
      if (c == ',') {
        if (after_comma) leave_out(1);
        after_comma = true;
        ++p;
        continue;
      }
      if (c == '/') {
        leave_out(items.size() - filled);
        return 0;
      }
      after_comma = false;
      // Plain numbers, the bulk of a grid, and the blanks between them are taken in one step.
      if constexpr (!std::is_same_v<T, std::string>) {
        if (std::size_t taken = take_plain_values(p, end, &items[filled], items.size() - filled)) {
          filled += taken;
          continue;
        }
      }
      if (c == '\'' || c == '"') {
        if constexpr (!std::is_same_v<T, std::string>) {
          const char* stop = p;
          while (stop < end && !is_separator(*stop)) ++stop;
          auto length = static_cast<std::size_t>(stop - p);
          return failed_value(kSyntaxError, std::string_view(p, length));
        }
        quote = c;
        quoted.clear();
        ++p;
        continue;
      }
      const char* start = p;
      while (p < end && !is_separator(*p)) ++p;
      std::string_view token(start, static_cast<std::size_t>(p - start));
      const std::string_view item = token;
      std::size_t repeat = 1;
      if (std::size_t star = token.find('*'); star != std::string_view::npos) {
        std::int32_t count = 0;
        if (star == 0 || parse_integer_value(token.substr(0, star), count) != NumberFault::kNone ||
            count < 1 || !is_digit(token.front())) {
          return failed_value(kInputConversion, item);
        }
        repeat = static_cast<std::size_t>(count);
        token.remove_prefix(star + 1);
        if (token.empty()) {  // r* stands for r null values
          leave_out(repeat);
          continue;
        }
      }
      T value{};
      if constexpr (std::is_same_v<T, std::string>) value = items[filled];  // its length
      int error = parse_value(token, value);
      if constexpr (std::is_same_v<T, std::int32_t>) {
        if (error != 0 && whole != nullptr) error = error_number(whole->convert(token, value));
      }
      if (error != 0) return failed_value(error, item);
      for (std::size_t i = 0; i < repeat && filled < items.size(); ++i) items[filled++] = value;
    }
  }
  return 0;
}

}  // namespace

void fill_text(std::string_view source, std::string& text) {
  std::size_t copied = std::min(source.size(), text.size());
  std::memcpy(text.data(), source.data(), copied);
  std::memset(text.data() + copied, ' ', text.size() - copied);
}

int read_text(int unit, std::string& text, ReadMode mode) {
  std::string_view line;
  if (!next_line(unit, line)) {
    if (mode == ReadMode::kEndStatus) return -1;
    fail(kEndOfFile, unit, unit_path(unit));
  }
  fill_text(line, text);
  return 0;
}

std::string read_whole_line(int unit) {
  std::string_view line;
  if (!next_line(unit, line)) fail(kEndOfFile, unit, unit_path(unit));
  return std::string(line);
}

int read_list(int unit, std::span<std::int32_t> items, ReadMode mode) {
  UnitLines lines{unit};
  return read_items(lines, items, mode);
}
int read_list(int unit, std::span<float> items, ReadMode mode) {
  UnitLines lines{unit};
  return read_items(lines, items, mode);
}
int read_list(int unit, std::span<std::string> items, ReadMode mode) {
  UnitLines lines{unit};
  return read_items(lines, items, mode);
}
namespace {

template <class T>
void read_row_of(int unit, std::string_view& pending, std::span<T> items, T unset,
                 const RowPlace& place) {
  PendingThenUnitLines lines{pending, unit, place};
  read_items(lines, items, ReadMode::kPlain, &unset, place.whole);
}

template <class T>
std::ptrdiff_t read_row_part_of(int unit, TakenLines taken, std::span<T> items, T unset,
                                const RowPlace& place) {
  PartLines lines{taken.text, taken.count, unit, place};
  try {
    read_items(lines, items, ReadMode::kPlain, &unset, place.whole);
  } catch (const ShortOfLines&) {
    return -1;
  }
  return static_cast<std::ptrdiff_t>(taken.text.size() - lines.rest.size());
}

}  // namespace

void read_row(int unit, std::string_view& pending, std::span<std::int32_t> items,
              std::int32_t unset, const RowPlace& place) {
  read_row_of(unit, pending, items, unset, place);
}
void read_row(int unit, std::string_view& pending, std::span<float> items, float unset,
              const RowPlace& place) {
  read_row_of(unit, pending, items, unset, place);
}

std::ptrdiff_t read_row_part(int unit, TakenLines lines, std::span<std::int32_t> items,
                             std::int32_t unset, const RowPlace& place) {
  return read_row_part_of(unit, lines, items, unset, place);
}
std::ptrdiff_t read_row_part(int unit, TakenLines lines, std::span<float> items, float unset,
                             const RowPlace& place) {
  return read_row_part_of(unit, lines, items, unset, place);
}

int read_list(std::string_view text, std::span<std::int32_t> items, ReadMode mode) {
  TextLines lines{text};
  return read_items(lines, items, mode);
}
int read_list(std::string_view text, std::span<float> items, ReadMode mode) {
  TextLines lines{text};
  return read_items(lines, items, mode);
}
int read_list(std::string_view text, std::span<std::string> items, ReadMode mode) {
  TextLines lines{text};
  return read_items(lines, items, mode);
}

}  // namespace textio

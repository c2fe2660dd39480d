/*
 * Builds grid files whose values follow a few random number forms, reads them back through the
 * run's own row reader and compares the result with an independent reading of the same texts. One
 * stream of choices drives everything, so the order in which choices are drawn decides which grid
 * a seed or input gives. make_grid keeps each value's text beside the file text; compare reads
 * those texts with reference_reading and holds the floats and the ending error against what
 * read_grid collected. Rows appear in the same order in both, so a row index means the same row
 * throughout.
 */
#include "number_rows.h"

#include <fast_float/fast_float.h>
#include <stdlib.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <span>

#include "grid/grid.h"
#include "run/row_pipeline.h"
#include "textio/run_end.h"
#include "textio/units.h"

namespace number_rows {

// The generator is seeded from the whole input, so equal bytes give an equal tail of choices once
// they run out.
Choices::Choices(std::string_view bytes)
    : bytes_(bytes), random_(std::hash<std::string_view>{}(bytes)) {}

// A choice with one outcome uses up no byte. Otherwise one byte is spent per choice: byte 43 with
// n = 40 gives 3. With n above 256 a byte could not reach every outcome.
unsigned Choices::below(unsigned n) {
  if (n <= 1) return 0;
  if (!bytes_.empty()) {
    auto byte = static_cast<unsigned char>(bytes_.front());
    bytes_.remove_prefix(1);
    return byte % n;
  }
  return static_cast<unsigned>(random_() % n);
}

namespace {

// These are compared directly with the exit code of the RunEnd that the reader throws.
constexpr int kSyntaxError = 59;
constexpr int kInputConversion = 64;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// strchr also finds the terminating null, so without the second test a null character would pass
// as an exponent letter.
bool is_exponent_letter(char c) { return std::strchr("eEdDqQ", c) != nullptr && c != 0; }
bool is_number_character(char c) {
  return is_digit(c) || is_exponent_letter(c) || c == '+' || c == '-' || c == '.';
}

// A token that is no number: a syntax error when a character cannot be part of one.
Reading refused(std::string_view token) {
  // "1x2" gives the syntax error; "1.2.3" and "1e" hold only number characters and give the
  // conversion error.
  for (char c : token) {
    if (!is_number_character(c)) return {0, kSyntaxError};
  }
  return {0, kInputConversion};
}

// The form of a number as a program writes a column of them: every value the same shape.
struct Form {
  char sign = 0;  // '-', '+', 0 for none, '?' for a minus on some values
  int integer_digits = 1;
  bool point = true;
  int decimals = 4;
  int zeros = 0;    // decimals that are '0' behind integer digits that are: values below 1
  char letter = 0;  // the exponent letter, 0 for none
  char exponent_sign = 0;
  int exponent_digits = 0;
  int width = 0;  // right-aligned in a field this wide, 0 for none
};

Form random_form(Choices& choices) {
  // The repeated 0 entries are weights: two signs in five are none, and a quarter of the letters
  // are none.
  static constexpr char kSigns[] = {0, 0, '-', '+', '?'};
  static constexpr char kLetters[] = {0, 0, 'e', 'E', 'd', 'D', 'q', 'Q'};
  static constexpr char kExponentSigns[] = {0, '+', '-'};
  Form form;
  form.sign = kSigns[choices.below(std::size(kSigns))];
  // Half of the forms short, as levels mostly are: such values fit a word.
  bool short_form = choices.one_in(2);
  form.integer_digits = static_cast<int>(choices.below(short_form ? 3 : 9));
  form.point = !choices.one_in(5);
  form.decimals = form.point ? static_cast<int>(choices.below(short_form ? 4 : 21)) : 0;
  // Without a digit on either side of the point the form would be a bare "." or nothing, and each
  // value of it would be refused.
  if (form.integer_digits + form.decimals == 0) form.integer_digits = 1;
  if (choices.one_in(5)) {  // "0.0012", "0.088899999856948852539", "0.000000000000123"
    form.zeros = 1 + static_cast<int>(choices.below(choices.one_in(2) ? 2 : 12));
    form.integer_digits = 1;
    form.point = true;
    form.decimals = form.zeros + static_cast<int>(choices.below(21));
  }
  form.letter = kLetters[choices.below(std::size(kLetters))];
  if (form.letter != 0) {
    form.exponent_sign = kExponentSigns[choices.below(std::size(kExponentSigns))];
    // Zero digits are meant to occur: they leave a bare letter, as in "1.5e", which the reference
    // refuses.
    form.exponent_digits = static_cast<int>(choices.below(4));
  }
  if (choices.one_in(4)) form.width = 8 + static_cast<int>(choices.below(16));
  return form;
}

char random_digit(Choices& choices) { return static_cast<char>('0' + choices.below(10)); }

std::string value_text(const Form& form, Choices& choices) {
  std::string text;
  // Drawn anew for each value, so that one row mixes signed and unsigned texts of different
  // lengths.
  if (form.sign == '?') {
    if (choices.one_in(2)) text += '-';
  } else if (form.sign != 0) {
    text += form.sign;
  }
  for (int i = 0; i < form.integer_digits; ++i) {
    text += form.zeros > 0 ? '0' : random_digit(choices);
  }
  if (form.point) text += '.';
  for (int i = 0; i < form.decimals; ++i) text += i < form.zeros ? '0' : random_digit(choices);
  if (form.letter != 0) {
    text += form.letter;
    if (form.exponent_sign != 0) text += form.exponent_sign;
    for (int i = 0; i < form.exponent_digits; ++i) text += random_digit(choices);
  }
  return text;
}

// One byte of the text changed, taken away or put in: never a separator, so that the row keeps
// its values.
void mutate(std::string& text, Choices& choices) {
  // The size less one leaves out the literal's null. Of these bytes only 'x' cannot belong to a
  // number, so it is the one that leads to the syntax error.
  static constexpr char kBytes[] = "0123456789.+-eEdDqQx";
  char byte = kBytes[choices.below(std::size(kBytes) - 1)];
  // The position may be one past the end. A replacement there becomes an insertion, and a removal
  // is moved back to the last character. A text of one character is never emptied, since the row
  // would then lose a value.
  auto at = choices.below(static_cast<unsigned>(text.size()) + 1);
  switch (choices.below(3)) {
    case 0:
      if (at < text.size()) {
        text[at] = byte;
        break;
      }
      [[fallthrough]];
    case 1: text.insert(text.begin() + at, byte); break;
    default:
      if (text.size() > 1) text.erase(std::min<std::size_t>(at, text.size() - 1), 1);
  }
}

std::string header_line(const char* keyword, const std::string& value) {
  std::string line = keyword;
  line.resize(14, ' ');
  return line + value + "\n";
}

}  // namespace

// The point is folded into the exponent so that the conversion sees only digits and a power of
// ten: "-12.50d3" gives digits "1250", two decimals and exponent 3, hence "1250e1", and -12500
// once the sign is put back.
Reading reference_reading(std::string_view token) {
  std::size_t i = 0;
  bool negative = false;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
  std::string digits;
  long long decimals = 0;
  bool point = false;
  for (; i < token.size(); ++i) {
    if (is_digit(token[i])) {
      digits += token[i];
      decimals += point;
    } else if (token[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  long long exponent = 0;
  // The letter is required: in "1.5+3" scanning stops at the plus and the token is refused.
  if (i < token.size() && is_exponent_letter(token[i])) {
    ++i;
    bool exponent_negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
      exponent_negative = token[i++] == '-';
    }
    std::size_t first = i;
    for (; i < token.size() && is_digit(token[i]); ++i) {
      // Growth stops once the exponent reaches a million, which keeps it below ten million and
      // clear of overflow; the remaining digits are still stepped over.
      if (exponent < 1'000'000) exponent = exponent * 10 + (token[i] - '0');
    }
    if (i == first) return refused(token);
    if (exponent_negative) exponent = -exponent;
  }
  if (digits.empty() || i != token.size()) return refused(token);
  std::string plain = digits + "e" + std::to_string(exponent - decimals);
  float magnitude = 0;
  auto result = fast_float::from_chars(plain.data(), plain.data() + plain.size(), magnitude);
  if (result.ec != std::errc{} || result.ptr != plain.data() + plain.size()) return refused(token);
  // Overflow is a conversion error whether the library reports it or returns infinity, as a token
  // that gets this far holds only number characters.
  if (std::isinf(magnitude)) return {0, kInputConversion};
  // Applying the sign last keeps "-0.0" a negative zero, which the comparison by bits tells from
  // zero.
  return {negative ? -magnitude : magnitude, 0};
}

// A `mutate_one_in` of 1 or 0 alters every value, because such a choice always comes out as 0.
Grid make_grid(Choices& choices, unsigned mutate_one_in) {
  Grid grid;
  grid.columns = 1 + static_cast<int>(choices.below(40));
  int rows = 1 + static_cast<int>(choices.below(12));
  // Values a line: the whole row, or a part of it as fixed-width writers wrap.
  int per_line = choices.one_in(2) ? grid.columns : 1 + static_cast<int>(choices.below(12));
  const char* line_end = choices.one_in(4) ? "\r\n" : "\n";
  grid.text = header_line("ncols", std::to_string(grid.columns)) +
              header_line("nrows", std::to_string(rows)) + header_line("xllcorner", "0") +
              header_line("yllcorner", "0") + header_line("cellsize", "1") +
              header_line("NODATA_value", "-9999");
  Form form = random_form(choices);
  for (int row = 0; row < rows; ++row) {
    if (choices.one_in(3)) form = random_form(choices);
    std::vector<std::string>& texts = grid.rows.emplace_back();
    for (int column = 0; column < grid.columns; ++column) {
      std::string text = value_text(choices.one_in(16) ? random_form(choices) : form, choices);
      if (choices.one_in(mutate_one_in)) mutate(text, choices);
      // With 25 columns and 10 values a line, breaks fall before columns 10 and 20, giving lines
      // of 10, 10 and 5.
      if (column % per_line == 0 && column > 0) grid.text += line_end;
      std::string separator = column % per_line == 0 ? "" : " ";
      if (choices.one_in(20)) separator += choices.one_in(2) ? "\t" : "  ";
      // The padding comes on top of the separator and follows the row's form, even for a value
      // that took a form of its own.
      if (form.width > static_cast<int>(text.size())) {
        separator.append(static_cast<std::size_t>(form.width) - text.size(), ' ');
      }
      // The text is appended before it is moved into the row's list.
      grid.text += separator + text;
      texts.push_back(std::move(text));
    }
    grid.text += line_end;
  }
  return grid;
}

RowsRead read_grid(const std::filesystem::path& path, bool both_threads) {
  constexpr int kUnit = 41;
  RowsRead read;
  try {
    textio::open_input(kUnit, path.string());
    grid::GridHeader header;
    grid::GET_HEADGIS(kUnit, header);
    run::UnitLines lines(kUnit);
    run::RowPipeline<float> rows(lines, kUnit, header, {}, both_threads ? 2 : 1);
    for (std::int32_t row = 0; row < header.nrows; ++row) {
      std::span<float> values = rows.next();
      // A row is added only after next() has returned, so on failure the number of rows is the
      // index of the row that failed. A failure in the header leaves none, the same as one in row
      // 0.
      read.rows.emplace_back(values.begin(), values.end());
    }
  } catch (const textio::RunEnd& end) {
    read.failure = end.code;
  }
  // Reached after success and RunEnd alike, with the pipeline and its lines already destroyed, so
  // the next call can open the same unit.
  textio::close(kUnit);
  return read;
}

std::string compare(const Grid& grid, const RowsRead& read) {
  auto row_text = [&](std::size_t row) {
    std::string text;
    for (const std::string& value : grid.rows[row]) text += value + ' ';
    return text;
  };
  for (std::size_t row = 0; row < grid.rows.size(); ++row) {
    std::vector<float> expected;
    int error = 0;
    for (const std::string& text : grid.rows[row]) {
      Reading reading = reference_reading(text);
      // The first refused value decides the row's error; values after it are not looked at.
      if ((error = reading.error) != 0) break;
      expected.push_back(reading.value);
    }
    std::string where = "row " + std::to_string(row) + ": " + row_text(row);
    if (error != 0) {
      // The run must end at exactly this row with this code. Later rows are then not compared,
      // since the reader never got to them.
      if (read.rows.size() == row && read.failure == error) return {};
      return where + "\nexpected error " + std::to_string(error) + ", got " +
             (read.failure ? "error " + std::to_string(*read.failure) + " after " +
                                 std::to_string(read.rows.size()) + " rows"
                           : "no failure");
    }
    if (row >= read.rows.size()) {
      return where + "\nnot read; failure " + std::to_string(read.failure.value_or(0));
    }
    for (std::size_t column = 0; column < expected.size(); ++column) {
      float got = read.rows[row][column];
      // Comparing bits rather than floats tells -0 from 0.
      if (std::bit_cast<std::uint32_t>(got) != std::bit_cast<std::uint32_t>(expected[column])) {
        char numbers[256];
        // Nine significant digits are enough to show any two different floats as different.
        std::snprintf(numbers, sizeof numbers, "\ncolumn %zu: %s read as %.9g, expected %.9g",
                      column, grid.rows[row][column].c_str(), static_cast<double>(got),
                      static_cast<double>(expected[column]));
        return where + numbers;
      }
    }
  }
  if (read.failure) return "unexpected failure " + std::to_string(*read.failure);
  return {};
}

}  // namespace number_rows

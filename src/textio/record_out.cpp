#include "textio/record_out.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "textio/fields.h"
#include "textio/run_end.h"
#include "textio/units.h"

namespace textio {
namespace {

constexpr std::size_t kFreeRecordWidth = 80;
constexpr std::size_t kValuesPerLine = 1000;
constexpr std::string_view kLineEnd = "\r\n";

}  // namespace

char* Record::field(std::size_t width) {
  line_.append(pending_skip_, ' ');
  pending_skip_ = 0;
  std::size_t at = line_.size();
  line_.resize(at + width);
  return line_.data() + at;
}

Record& Record::text(std::string_view value) {
  std::memcpy(field(value.size()), value.data(), value.size());
  return *this;
}

Record& Record::text(std::string_view value, int width) {
  auto columns = static_cast<std::size_t>(width);
  char* out = field(columns);
  std::size_t shown = std::min(columns, value.size());
  std::memset(out, ' ', columns - shown);
  std::memcpy(out + columns - shown, value.data(), shown);
  return *this;
}

Record& Record::integer(std::int64_t value, int width) {
  if (!format_integer_field(value, width, field(static_cast<std::size_t>(width)))) {
    conversion_error_ = true;
  }
  return *this;
}

Record& Record::real(float value) {
  if (!format_real_field(value, field(kRealWidth))) conversion_error_ = true;
  return *this;
}

Record& Record::skip(int columns) {
  pending_skip_ += static_cast<std::size_t>(columns);
  return *this;
}

void Record::finish(int unit, bool line_end) {
  if (line_end) line_ += kLineEnd;
  put(unit, line_);
  line_.clear();
  pending_skip_ = 0;
  if (conversion_error_) {
    conversion_error_ = false;
    report_error(kOutputConversion, unit, unit_path(unit));
  }
}

void Record::end(int unit) { finish(unit, true); }
void Record::end_open(int unit) { finish(unit, false); }

void write_texts(int unit, std::initializer_list<std::string_view> texts) {
  Record record;
  for (std::string_view text : texts) record.text(text);
  record.end(unit);
}

void write_text_number(int unit, std::string_view text, std::int64_t number) {
  Record().text(text).integer(number).end(unit);
}

void write_text_numbers(int unit, std::string_view text, std::int32_t first, std::int32_t second) {
  Record().text(text).integer(first).integer(second).end(unit);
}

void write_start_banner(int unit, std::string_view text) {
  Record record;
  record.end(unit);
  record.end(unit);
  record.text(text).end(unit);
  record.end(unit);
}

void write_grid_banner(int unit, std::string_view heading, std::string_view ruler) {
  Record record;
  record.end(unit);
  record.text(heading).end(unit);
  record.skip(4).text(ruler).end(unit);
}

void write_open_text(int unit, std::string_view text) { Record().text(text).end_open(unit); }

void write_prompt(int unit, std::string_view text) { Record().text(text).end_open(unit); }

void write_blank_prompt(int unit, std::string_view text) {
  Record().skip(1).text(text).end_open(unit);
}

void write_name_question(int unit, std::string_view name, std::string_view question) {
  Record().skip(1).text(name).skip(1).text(question).end_open(unit);
}

void write_empty_line(int unit) { Record().skip(1).end(unit); }

void write_stamped_line(int unit, const DateTime& stamp, std::string_view tail) {
  Record().skip(5).text(stamp.date).text(" ").text(stamp.time).text(tail).end(unit);
}

void write_input_file_line(int unit, const DateTime& stamp, std::int32_t file_unit,
                           std::string_view name) {
  Record()
      .skip(5)
      .text(stamp.date)
      .text(" ")
      .text(stamp.time)
      .text(" ")
      .integer(file_unit, 2)
      .skip(1)
      .text(name)
      .end(unit);
}

void write_finished_file_line(int unit, const DateTime& stamp, std::int32_t file_unit) {
  Record()
      .skip(5)
      .text(stamp.date)
      .text(" ")
      .text(stamp.time)
      .text(" unit ")
      .integer(file_unit, 2)
      .text(" finalized")
      .end(unit);
}

void write_bell_line(int unit) { Record().text("+").text(" ", 1).text("\a", 1).end(unit); }

std::int64_t grid_row_bytes(std::int64_t ncols) {
  auto per_line = static_cast<std::int64_t>(kValuesPerLine);
  std::int64_t lines = std::max<std::int64_t>(1, (ncols + per_line - 1) / per_line);
  return ncols * kRealWidth + lines * static_cast<std::int64_t>(kLineEnd.size());
}

namespace {

// A value is at most 49 characters wide (the lowest float with its decimals and a blank).
constexpr std::size_t kMaxValueWidth = 49;

// The room that one line of `count` grid values takes at the most.
std::size_t line_room(std::size_t count) { return count * kMaxValueWidth + kLineEnd.size(); }

// Whether the four values at `values` all have the bits `bits`: the last is compared first, as
// it differs from the value before the four in all but long runs.
bool four_alike(const float* values, std::uint32_t bits) {
  auto alike = [&](int k) { return std::bit_cast<std::uint32_t>(values[k]) == bits; };
  return alike(3) && alike(0) && alike(1) && alike(2);
}

// The texts of the values formatted last, found by the values' bits: grids of few distinct
// values (whole numbers, short exponents) take most of their texts from here rather than
// formatting them again. Each thread that formats rows keeps its own. A text of 15 columns is
// held and copied as two words, 8 characters and then the last 8 over the eighth, as the
// formatters store it, so that a load never waits for two stores.
class RecentTexts {
 public:
  constexpr RecentTexts() {
    // Every entry starts as the text of zero, so that no entry is ever empty.
    constexpr std::string_view kZero = "      0.0000000 ";
    for (Entry& entry : entries_) {
      for (std::size_t k = 0; k < kZero.size(); ++k) entry.text[k] = kZero[k];
    }
  }

  // Copies the texts of the four values at `values` to `out` when all four are held: false
  // otherwise, with nothing written.
  bool copy_four(const float* values, char* out) const {
    std::uint32_t bits[4];
    std::memcpy(bits, values, sizeof bits);
    // One branch for the four, taken or not as the line goes, rather than one for each.
    bool held = true;
    for (std::uint32_t value_bits : bits) held &= entries_[index(value_bits)].bits == value_bits;
    if (!held) return false;
    for (int k = 0; k < 4; ++k) {
      const Entry& entry = entries_[index(bits[k])];
      std::memcpy(out + kRealWidth * k, entry.text, 8);
      std::memcpy(out + kRealWidth * k + kRealWidth - 8, entry.text + kRealWidth - 8, 8);
    }
    return true;
  }

  // Keeps the texts of the four values at `values` just written at `out` in 15 columns each.
  void keep_four(const float* values, const char* out) {
    std::uint32_t bits[4];
    std::memcpy(bits, values, sizeof bits);
    for (int k = 0; k < 4; ++k) {
      Entry& entry = entries_[index(bits[k])];
      entry.bits = bits[k];
      std::memcpy(entry.text, out + kRealWidth * k, 8);
      std::memcpy(entry.text + kRealWidth - 8, out + kRealWidth * k + kRealWidth - 8, 8);
    }
  }

  // Formats the fours of values at the start of a line, `count` values at `values`, at `out`,
  // taking the texts it holds and keeping those it formats, when the lines before make it worth
  // it: returns how many values it wrote, with `out` past them. It stops at the first four that
  // needs the general path.
  std::size_t format_fours(const float* values, std::size_t count, char*& out) {
    if (lines_to_skip_ > 0) {
      --lines_to_skip_;
      return 0;
    }
    std::size_t done = 0, found = 0;
    for (; count - done >= 4; done += 4, out += 4 * kRealWidth) {
      if (copy_four(values + done, out)) {
        ++found;
      } else if (format_four_grid_values(values + done, out)) {
        keep_four(values + done, out);
      } else {
        break;
      }
    }
    // Fewer than half the fours found: the next lines are formatted in full.
    if (2 * found < done / 4) lines_to_skip_ = kLinesApart;
    return done;
  }

 private:
  static std::size_t index(std::uint32_t bits) { return (bits * 0x9E3779B1u) >> (32 - kIndexBits); }

  static constexpr int kIndexBits = 11;
  static constexpr int kLinesApart = 64;
  struct Entry {
    std::uint32_t bits = 0;
    char text[16] = {};
  };
  Entry entries_[std::size_t{1} << kIndexBits];
  int lines_to_skip_ = 0;
};

thread_local constinit RecentTexts recent_texts;

// The values of a line from `values`, `count` of them, at `out`: returns the end.
char* format_grid_values(const float* values, std::size_t count, char* out) {
  // Runs of one value (the fill value above all) repeat the text written for the first, four
  // values at a time where they can, so that rows of short runs (whole numbers) are written
  // four at a time all the same. A text of 15 columns is held in two words, so that a repeat
  // does not wait for the stores of the one before.
  const char* previous = nullptr;  // the text of the value before
  std::uint32_t previous_bits = 0;
  std::size_t width = 0;
  std::uint64_t head = 0, tail = 0;
  bool held = false;
  auto repeat_held = [&] {
    if (!held) {
      // Loaded as the formatters store a field, 8 characters and then the last 8 over the
      // eighth: each load lies within one store, whose bytes it then takes without waiting for
      // them to reach the cache. The eighth character comes with the tail.
      std::uint32_t first, second;
      std::memcpy(&first, previous, 4);
      std::memcpy(&second, previous + 3, 4);
      head = first | std::uint64_t{second} << 24;
      std::memcpy(&tail, previous + kRealWidth - 8, 8);
      held = true;
    }
    std::memcpy(out, &head, 8);
    std::memcpy(out + kRealWidth - 8, &tail, 8);
    out += kRealWidth;
  };
  for (std::size_t i = 0; i < count;) {
    if (count - i >= 4) {
      if (width == kRealWidth && four_alike(&values[i], previous_bits)) {
        for (int k = 0; k < 4; ++k) repeat_held();
        i += 4;
        continue;
      }
      if (format_four_grid_values(&values[i], out)) {
        previous_bits = std::bit_cast<std::uint32_t>(values[i + 3]);
        width = kRealWidth;
        previous = out + 3 * kRealWidth;
        held = false;
        out += 4 * kRealWidth;
        i += 4;
        continue;
      }
    }
    auto bits = std::bit_cast<std::uint32_t>(values[i]);
    if (previous != nullptr && bits == previous_bits) {
      if (width == kRealWidth) {
        repeat_held();
      } else {
        std::memcpy(out, previous, width);
        out += width;
      }
    } else {
      width = format_grid_value(values[i], out);
      previous_bits = bits;
      previous = out;
      held = false;
      out += width;
    }
    ++i;
  }
  return out;
}

// One line of a grid row, `count` values with its line end, at `out`: returns the end.
char* format_grid_line(const float* values, std::size_t count, char* out) {
  std::size_t done = recent_texts.format_fours(values, count, out);
  out = format_grid_values(values + done, count - done, out);
  std::memcpy(out, kLineEnd.data(), kLineEnd.size());
  return out + kLineEnd.size();
}

}  // namespace

void write_grid_row(int unit, std::span<const float> values) {
  std::size_t at = 0;
  do {
    std::size_t count = std::min(kValuesPerLine, values.size() - at);
    char* start = output_space(unit, line_room(count));
    char* end = format_grid_line(values.data() + at, count, start);
    advance(unit, static_cast<std::size_t>(end - start));
    at += count;
  } while (at < values.size());
}

void GridRowText::format(std::span<const float> values) {
  size_ = 0;
  std::size_t at = 0;
  do {
    std::size_t count = std::min(kValuesPerLine, values.size() - at);
    std::size_t room = line_room(count);
    if (size_ + room > capacity_) {
      std::size_t capacity = std::max(size_ + room, 2 * capacity_);
      auto bytes = std::make_unique_for_overwrite<char[]>(capacity);
      if (size_ > 0) std::memcpy(bytes.get(), bytes_.get(), size_);
      bytes_ = std::move(bytes);
      capacity_ = capacity;
    }
    char* start = bytes_.get() + size_;
    size_ += static_cast<std::size_t>(format_grid_line(values.data() + at, count, start) - start);
    at += count;
  } while (at < values.size());
}

void write_grid_row(int unit, const GridRowText& row) { put(unit, row.text()); }

void write_free(int unit, std::initializer_list<FreeItem> items) {
  std::string output;
  std::size_t record_start = 0;
  auto used = [&] { return output.size() - record_start; };
  auto new_record = [&] {
    output += kLineEnd;
    record_start = output.size();
  };
  for (const FreeItem& item : items) {
    if (const auto* text = std::get_if<std::string_view>(&item)) {
      std::string_view rest = *text;
      bool first_item = used() == 0;
      if (!first_item && used() + rest.size() > kFreeRecordWidth) new_record();
      do {
        if (used() == 0) output += ' ';
        std::size_t room = kFreeRecordWidth - used();
        std::size_t part = std::min(room, rest.size());
        output.append(rest.substr(0, part));
        rest.remove_prefix(part);
        if (!rest.empty()) new_record();
      } while (!rest.empty());
      continue;
    }
    char field[32];
    std::size_t width;
    if (const auto* whole = std::get_if<std::int64_t>(&item)) {
      width = kIntegerWidth;
      format_integer_field(*whole, kIntegerWidth, field);
    } else {
      width = kRealWidth;
      std::snprintf(field, sizeof field, "%15.7G", static_cast<double>(std::get<float>(item)));
    }
    if (used() + width > kFreeRecordWidth) new_record();
    output.append(field, width);
  }
  output += kLineEnd;
  put(unit, output);
}

}  // namespace textio

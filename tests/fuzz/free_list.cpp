// The free-form list reader, from a file and from a text, into whole numbers, reals or texts, in
// each read status mode. A lone number is checked against the C library's conversion, and every
// real read is written as a grid value and checked against printf's rounding and read back.
//
// Input: one selector byte, then the text. Selector bits 0-1: item kind (whole, real, text,
// real); bit 2: from a file (repeated reads until the file ends) instead of a text; bits 3-4:
// status mode (plain, end-of-file, error, plain); bits 5-7: the number of items.

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "textio/fields.h"
#include "textio/record_in.h"
#include "textio/units.h"

namespace {

constexpr int kListUnit = 30;
constexpr std::size_t kItemCounts[] = {1, 2, 3, 5, 8, 13, 100, 1000};
constexpr std::string_view kExponentLetters = "eEdDqQ";

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == ',' || c == '/'; }

// The text when it is blanks and one token that ends the text or stands before a separator;
// empty otherwise.
std::string_view lone_token(std::string_view text) {
  std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  std::size_t end = first;
  while (end < text.size() && !is_separator(text[end])) ++end;
  return text.substr(first, end - first);
}

bool is_plain_number(std::string_view token, bool whole) {
  if (token.empty()) return false;
  for (char c : token) {
    bool digit = c >= '0' && c <= '9';
    bool allowed = digit || c == '+' || c == '-' ||
                   (!whole && (c == '.' || kExponentLetters.find(c) != std::string_view::npos));
    if (!allowed) return false;
  }
  return true;
}

// The real as the C library converts the token (D and Q exponents as E); false when strtof does
// not take the whole token.
bool library_real(std::string_view token, float& value, bool& out_of_range) {
  std::string text(token);
  for (char& c : text) {
    if (kExponentLetters.find(c) != std::string_view::npos) c = 'e';
  }
  // strtof takes hexadecimal and words; the reader does not. Only plain decimals are compared.
  if (text.find_first_of("xXiInN") != std::string::npos) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtof(text.c_str(), &end);
  out_of_range = errno == ERANGE && std::isinf(value);
  return end == text.c_str() + text.size();
}

void check_real_token(std::string_view text, int status, float read) {
  std::string_view token = lone_token(text);
  if (!is_plain_number(token, false)) return;
  float expected = 0;
  bool out_of_range = false;
  if (!library_real(token, expected, out_of_range)) {
    if (status == 0) std::abort();  // the reader took a token that is no number
    return;
  }
  if (out_of_range) {
    if (status != textio::kInputConversion) std::abort();
    return;
  }
  if (status != 0 || std::memcmp(&read, &expected, sizeof read) != 0) std::abort();
}

void check_whole_token(std::string_view text, int status, std::int32_t read) {
  std::string_view token = lone_token(text);
  if (!is_plain_number(token, true) || token.size() > 18) return;
  std::string copy(token);
  char* end = nullptr;
  long long expected = std::strtoll(copy.c_str(), &end, 10);
  if (end != copy.c_str() + copy.size()) {
    if (status == 0) std::abort();
    return;
  }
  bool in_range = expected >= INT32_MIN && expected <= INT32_MAX;
  if (!in_range) {
    if (status != textio::kInputConversion) std::abort();
    return;
  }
  if (status != 0 || read != expected) std::abort();
}

// A real written as a grid value: the exact value rounded to 7 decimals as printf rounds it,
// right-aligned in 15 columns or after one blank, and it reads back as printf's text does.
void check_grid_value(float value) {
  char field[64];
  std::size_t length = textio::format_grid_value(value, field);
  std::string written(field, length);
  char expected[80];
  if (std::isnan(value)) {
    std::snprintf(expected, sizeof expected, "NaN");
  } else if (std::isinf(value)) {
    std::snprintf(expected, sizeof expected, value < 0 ? "-Infinity" : "Infinity");
  } else {
    std::snprintf(expected, sizeof expected, "%.7f", static_cast<double>(value));
  }
  std::string text = expected;
  std::size_t width = text.size() < 15 ? 15 : text.size() + 1;
  if (written != std::string(width - text.size(), ' ') + text) std::abort();

  float back = 0;
  if (textio::read_list(written, std::span(&back, 1), textio::ReadMode::kErrorStatus) != 0) {
    std::abort();
  }
  if (std::isnan(value)) {
    if (!std::isnan(back)) std::abort();
    return;
  }
  float library = std::strtof(text.c_str(), nullptr);
  if (std::memcmp(&back, &library, sizeof back) != 0 && !(back == 0 && library == 0)) {
    std::abort();
  }
}

// Items as the program holds them before a read; texts are fixed-length.
template <class T>
std::vector<T> fresh_items(std::size_t count) {
  if constexpr (std::is_same_v<T, std::string>) {
    return std::vector<T>(count, std::string(8, ' '));
  } else {
    return std::vector<T>(count, T{7});
  }
}

template <class T>
void read_from_text(std::string_view text, std::size_t count, textio::ReadMode mode) {
  std::vector<T> items = fresh_items<T>(count);
  int status = 0;
  int code = fuzz::run_to_end([&] { status = textio::read_list(text, std::span(items), mode); });
  // A failure ends the run in the plain modes and is returned in the error mode.
  if (code != 0) status = code;
  if constexpr (std::is_same_v<T, float>) {
    if (count == 1) check_real_token(text, status, items[0]);
    if (status == 0) {
      for (float value : items) check_grid_value(value);
    }
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    if (count == 1) check_whole_token(text, status, items[0]);
  }
}

template <class T>
void read_from_file(std::string_view text, std::size_t count, textio::ReadMode mode) {
  std::filesystem::path path = fuzz::scratch() / "list.txt";
  fuzz::write_file(path, text);
  std::vector<T> items = fresh_items<T>(count);
  fuzz::run_to_end([&] {
    textio::open_old(kListUnit, path.string());
    for (int read = 0; read < 64; ++read) {
      if (textio::read_list(kListUnit, std::span(items), mode) < 0) break;
      if constexpr (std::is_same_v<T, float>) {
        for (float value : items) check_grid_value(value);
      }
    }
  });
}

template <class T>
void read_list(std::string_view text, bool from_file, std::size_t count, textio::ReadMode mode) {
  if (from_file) {
    read_from_file<T>(text, count, mode);
  } else {
    read_from_text<T>(text, count, mode);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  fuzz::set_console_input("");
  unsigned selector = data[0];
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  bool from_file = (selector & 4) != 0;
  constexpr textio::ReadMode kModes[] = {textio::ReadMode::kPlain, textio::ReadMode::kEndStatus,
                                         textio::ReadMode::kErrorStatus, textio::ReadMode::kPlain};
  textio::ReadMode mode = kModes[(selector >> 3) & 3];
  std::size_t count = kItemCounts[selector >> 5];
  switch (selector & 3) {
    case 0: read_list<std::int32_t>(text, from_file, count, mode); break;
    case 2: read_list<std::string>(text, from_file, count, mode); break;
    default: read_list<float>(text, from_file, count, mode); break;
  }
  return 0;
}

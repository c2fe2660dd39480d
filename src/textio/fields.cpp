#include "textio/fields.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "textio/digit_words.h"
#include "textio/exact_number.h"
#include "textio/run_end.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace textio {
namespace {

constexpr std::uint64_t kScale = 10'000'000;  // 10^7: seven decimals

// x / divisor rounded down is (x * reciprocal(divisor, shift)) >> shift for x up to a bound that
// grows with the shift; each use states its range.
constexpr std::uint64_t reciprocal(std::uint64_t divisor, int shift) {
  return (std::uint64_t{1} << shift) / divisor + 1;
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes `value` in decimal and returns the end.
char* write_unsigned(std::uint64_t value, char* out) {
  char buffer[24];
  char* end = buffer + sizeof buffer;
  char* p = end;
  while (value >= 100) {
    std::uint64_t pair = (value % 100) * 2;
    value /= 100;
    *--p = kDigitPairs[pair + 1];
    *--p = kDigitPairs[pair];
  }
  if (value >= 10) {
    *--p = kDigitPairs[value * 2 + 1];
    *--p = kDigitPairs[value * 2];
  } else {
    *--p = static_cast<char>('0' + value);
  }
  std::size_t length = static_cast<std::size_t>(end - p);
  std::memcpy(out, p, length);
  return out + length;
}

// The seven decimals of `fraction` (below 10^7), leading zeros included.
char* write_seven_decimals(std::uint64_t fraction, char* out) {
  out[6] = static_cast<char>('0' + fraction % 10);
  fraction /= 10;
  for (int i = 4; i >= 0; i -= 2) {
    std::uint64_t pair = (fraction % 100) * 2;
    fraction /= 100;
    out[i] = kDigitPairs[pair];
    out[i + 1] = kDigitPairs[pair + 1];
  }
  return out + 7;
}

// |value| * 10^7 rounded to the nearest whole number, halfway cases to even. The product is exact
// in a double (24 significant bits times the 17 of 78125, 10^7 / 2^7), and adding 2^52 rounds it
// to a whole number in the default rounding mode, which then stands in the low 52 bits of the
// sum. False when it reaches 2^52.
bool scaled_magnitude(float value, std::uint64_t& scaled) {
  constexpr double kRoundingShift = 0x1p52;
  double product = std::fabs(static_cast<double>(value)) * static_cast<double>(kScale);
  if (!(product < kRoundingShift)) return false;
  scaled = std::bit_cast<std::uint64_t>(product + kRoundingShift) & ((std::uint64_t{1} << 52) - 1);
  return true;
}

// scaled / 10^7 by a product: exact below 2^32 (the levels below 429.5), a division above.
std::uint64_t whole_part(std::uint64_t scaled) {
  if (scaled < (std::uint64_t{1} << 32)) return (scaled * reciprocal(kScale, 55)) >> 55;
  return scaled / kScale;
}

// The eight decimal digits of `x` (below 10^8) as characters in one word, the first digit in the
// lowest byte: the two halves, their hundreds and their tens are split in parallel lanes.
std::uint64_t eight_digits(std::uint32_t x) {
  std::uint64_t halves = (x / 10000) | (std::uint64_t{x % 10000} << 32);
  std::uint64_t hundreds = ((halves * reciprocal(100, 20)) >> 20) & 0x0000007F0000007FULL;
  std::uint64_t pairs = ((halves - 100 * hundreds) << 16) + hundreds;
  std::uint64_t tens = ((pairs * reciprocal(10, 10)) >> 10) & 0x000F000F000F000FULL;
  std::uint64_t ones = pairs - 10 * tens;
  return tens + (ones << 8) + kEachByte * '0';
}

// The four digits of every whole number below 10^4 as characters, the first in the lowest byte.
constexpr auto kFourDigits = [] {
  std::array<std::uint32_t, 10000> table{};
  for (std::uint32_t i = 0; i < table.size(); ++i) {
    table[i] = ('0' + i / 1000) | ('0' + i / 100 % 10) << 8 | ('0' + i / 10 % 10) << 16 |
               ('0' + i % 10) << 24;
  }
  return table;
}();

// The point and seven decimals of a fraction (below 10^7) as characters in one word, from its
// first three decimals `high` and its last four `low`: the point in place of the leading 0 of
// the first four digits.
std::uint64_t point_and_decimals(std::uint32_t high, std::uint32_t low) {
  return (std::uint64_t{kFourDigits[low]} << 32) | (kFourDigits[high] & ~0xFFu) | '.';
}

std::uint64_t point_and_decimals(std::uint32_t fraction) {
  // fraction / 10^4 by a product, exact below 2^28
  auto high = static_cast<std::uint32_t>((std::uint64_t{fraction} * reciprocal(10000, 40)) >> 40);
  return point_and_decimals(high, fraction - high * 10000);
}

// Columns 1 to 7 of a field whose whole part is at least 10 and below 10^6 (10^5 when
// negative), as characters in one word: the whole part right-aligned, blanks before it and the
// sign before those.
std::uint64_t long_whole_columns(std::uint64_t whole, bool negative) {
  // Its seven digits with leading zeros, the first in the lowest byte; below 10^4 from the table.
  constexpr std::uint64_t kThreeZeros = (kEachByte >> 40) * '0';
  std::uint64_t digits = whole < 10000 ? (std::uint64_t{kFourDigits[whole]} << 24) | kThreeZeros
                                       : eight_digits(static_cast<std::uint32_t>(whole)) >> 8;
  // The leading zeros become blanks, at least one as the whole part has at most six digits.
  auto blank_bytes = static_cast<unsigned>(std::countr_zero(digits ^ (kEachByte * '0')) / 8);
  std::uint64_t blank_mask = (std::uint64_t{1} << (8 * blank_bytes)) - 1;
  std::uint64_t integer = (digits & ~blank_mask) | (kEachByte * ' ' & blank_mask);
  unsigned sign_shift = 8 * (blank_bytes - 1);
  std::uint64_t sign = negative ? std::uint64_t{'-'} : std::uint64_t{' '};
  return (integer & ~(std::uint64_t{0xFF} << sign_shift)) | (sign << sign_shift);
}

// The same for any whole part below 10^6 (10^5 when negative).
inline std::uint64_t whole_columns(std::uint64_t whole, bool negative) {
  if (whole >= 10) return long_whole_columns(whole, negative);
  // Most levels: one digit in column 7 and the sign, or a blank, in column 6.
  constexpr std::uint64_t kBlanks = (kEachByte >> 16) * ' ';  // columns 1 to 6
  constexpr std::uint64_t kMinus = kBlanks ^ (std::uint64_t{' ' ^ '-'} << 40);
  return (negative ? kMinus : kBlanks) | ((std::uint64_t{'0'} + whole) << 48);
}

// The common case written in place: a finite value whose text leaves at least one blank in its
// 15 columns. False when the value needs the general path.
bool format_narrow_field(float value, char* out) {
  std::uint64_t scaled;
  if (!scaled_magnitude(value, scaled)) return false;
  bool negative = std::signbit(value);
  std::uint64_t whole = whole_part(scaled);
  if (whole >= (negative ? 100'000u : 1'000'000u)) return false;
  store_word(out, whole_columns(whole, negative));
  store_word(out + 7, point_and_decimals(static_cast<std::uint32_t>(scaled - whole * kScale)));
  return true;
}

}  // namespace

std::size_t format_fixed7(float value, char* out) {
  if (std::isnan(value)) {
    std::memcpy(out, "NaN", 3);
    return 3;
  }
  if (std::isinf(value)) {
    if (value < 0) {
      std::memcpy(out, "-Infinity", 9);
      return 9;
    }
    std::memcpy(out, "Infinity", 8);
    return 8;
  }
  std::uint64_t scaled;
  if (!scaled_magnitude(value, scaled)) {
    int length = std::snprintf(out, 64, "%.7f", static_cast<double>(value));
    return static_cast<std::size_t>(length);
  }
  char* p = out;
  if (std::signbit(value)) *p++ = '-';
  p = write_unsigned(scaled / kScale, p);
  *p++ = '.';
  p = write_seven_decimals(scaled % kScale, p);
  return static_cast<std::size_t>(p - out);
}

bool format_real_field(float value, char* out) {
  if (format_narrow_field(value, out)) return true;
  char text[64];
  std::size_t length = format_fixed7(value, text);
  if (length > kRealWidth) {
    std::memset(out, '*', kRealWidth);
    return false;
  }
  std::memset(out, ' ', kRealWidth - length);
  std::memcpy(out + kRealWidth - length, text, length);
  return true;
}

std::size_t format_grid_value(float value, char* out) {
  if (format_narrow_field(value, out)) return kRealWidth;
  char text[64];
  std::size_t length = format_fixed7(value, text);
  std::size_t width = length < kRealWidth ? kRealWidth : length + 1;
  std::memset(out, ' ', width - length);
  std::memcpy(out + width - length, text, length);
  return width;
}

namespace {

bool format_four_scalar(const float* values, char* out) {
  for (int i = 0; i < 4; ++i) {
    if (!format_narrow_field(values[i], out + kRealWidth * i)) return false;
  }
  return true;
}

#if defined(__SSE2__)
// Lane by lane the low 32 bits of x * m >> s, from the even and odd lanes' 64-bit products.
__m128i multiply_shift(__m128i x, std::uint64_t m, int s) {
  __m128i factor = _mm_set1_epi32(static_cast<int>(m));
  __m128i even = _mm_srli_epi64(_mm_mul_epu32(x, factor), s);
  __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(x, 32), factor), s);
  return _mm_or_si128(_mm_and_si128(even, _mm_set1_epi64x(0xFFFFFFFF)), _mm_slli_epi64(odd, 32));
}

// The whole parts and seven decimals of four magnitudes below 10^5, as whole numbers in 32-bit
// lanes, from their products with 10^7 rounded to whole numbers (doubles, values 0 and 1 in
// `low`, 2 and 3 in `high`). Below 2^32 (the levels below 429.5) the split is a product as in
// whole_part; above it the whole part is the truncated magnitude, which lies at most one below
// the rounded one: the remainder, exact in a double, puts it right.
void split_scaled(__m128 magnitudes, __m128d low, __m128d high, bool narrow, __m128i& whole,
                  __m128i& fraction) {
  __m128d shift = _mm_set1_pd(0x1p52);  // adding 2^52 leaves the whole number in the low bits
  if (narrow) {
    __m128i scaled = _mm_castps_si128(_mm_shuffle_ps(_mm_castpd_ps(_mm_add_pd(low, shift)),
                                                     _mm_castpd_ps(_mm_add_pd(high, shift)),
                                                     _MM_SHUFFLE(2, 0, 2, 0)));
    whole = multiply_shift(scaled, reciprocal(kScale, 55), 55);
    fraction = _mm_sub_epi32(scaled, multiply_shift(whole, kScale, 0));  // below 2^32
    return;
  }
  __m128d scale = _mm_set1_pd(static_cast<double>(kScale));
  whole = _mm_cvttps_epi32(magnitudes);
  __m128d rest_low = _mm_sub_pd(_mm_sub_pd(_mm_add_pd(low, shift), shift),
                                _mm_mul_pd(_mm_cvtepi32_pd(whole), scale));
  __m128d rest_high = _mm_sub_pd(_mm_sub_pd(_mm_add_pd(high, shift), shift),
                                 _mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(whole, 8)), scale));
  __m128d carry_low = _mm_cmpge_pd(rest_low, scale);
  __m128d carry_high = _mm_cmpge_pd(rest_high, scale);
  rest_low = _mm_sub_pd(rest_low, _mm_and_pd(carry_low, scale));
  rest_high = _mm_sub_pd(rest_high, _mm_and_pd(carry_high, scale));
  __m128 carries =
      _mm_shuffle_ps(_mm_castpd_ps(carry_low), _mm_castpd_ps(carry_high), _MM_SHUFFLE(2, 0, 2, 0));
  whole = _mm_sub_epi32(whole, _mm_castps_si128(carries));  // a carry is -1
  fraction = _mm_unpacklo_epi64(_mm_cvttpd_epi32(rest_low), _mm_cvttpd_epi32(rest_high));
}

// The eight 16-bit lanes of `numbers` (each below 10^4) as their four digits (0 to 9, the first
// in the lowest byte) in 32-bit lanes: lanes 0 to 3 in `first`, 4 to 7 in `second`.
void four_digit_groups(__m128i numbers, __m128i& first, __m128i& second) {
  // x / 100 = x * 5243 >> 19 and p / 10 = p * 6554 >> 16, exact below 10^4 and 100.
  __m128i hundreds = _mm_srli_epi16(_mm_mulhi_epu16(numbers, _mm_set1_epi16(5243)), 3);
  __m128i rest = _mm_sub_epi16(numbers, _mm_mullo_epi16(hundreds, _mm_set1_epi16(100)));
  auto digit_pair = [](__m128i pair) {
    __m128i tens = _mm_mulhi_epu16(pair, _mm_set1_epi16(6554));
    __m128i ones = _mm_sub_epi16(pair, _mm_mullo_epi16(tens, _mm_set1_epi16(10)));
    return _mm_or_si128(tens, _mm_slli_epi16(ones, 8));
  };
  __m128i high_pairs = digit_pair(hundreds);
  __m128i low_pairs = digit_pair(rest);
  first = _mm_unpacklo_epi16(high_pairs, low_pairs);
  second = _mm_unpackhi_epi16(high_pairs, low_pairs);
}

// Four numbers below 10^8 as eight digits each (0 to 9, the first in the lowest byte): values
// 0 and 1 in the 64-bit lanes of `low`, 2 and 3 in those of `high`.
void eight_digit_groups(__m128i numbers, __m128i& low, __m128i& high) {
  __m128i first_four = multiply_shift(numbers, reciprocal(10000, 40), 40);  // exact below 2^28
  __m128i last_four = _mm_sub_epi32(numbers, _mm_madd_epi16(first_four, _mm_set1_epi32(10000)));
  __m128i firsts, lasts;
  four_digit_groups(_mm_packs_epi32(first_four, last_four), firsts, lasts);
  low = _mm_unpacklo_epi32(firsts, lasts);
  high = _mm_unpackhi_epi32(firsts, lasts);
}

// Columns 1 to 7 of two fields (one a 64-bit lane) from the eight digits of their whole parts
// (below 10^5): the leading zeros become blanks, the last of them the sign where `negative`.
__m128i columns_from_digits(__m128i digits, __m128i negative) {
  // Set from the first nonzero digit on; the last digit is always written.
  __m128i written = _mm_or_si128(_mm_cmpgt_epi8(digits, _mm_setzero_si128()),
                                 _mm_set1_epi64x(static_cast<long long>(0xFFULL << 56)));
  written = _mm_or_si128(written, _mm_slli_epi64(written, 8));
  written = _mm_or_si128(written, _mm_slli_epi64(written, 16));
  written = _mm_or_si128(written, _mm_slli_epi64(written, 32));
  __m128i sign_place = _mm_andnot_si128(written, _mm_srli_epi64(written, 8));
  __m128i text = _mm_and_si128(written, _mm_add_epi8(digits, _mm_set1_epi8('0')));
  __m128i blanks = _mm_andnot_si128(written, _mm_set1_epi8(' '));
  __m128i minus = _mm_and_si128(_mm_and_si128(sign_place, negative), _mm_set1_epi8(' ' ^ '-'));
  // The three leading zeros of a whole part below 10^5 leave the first character for column 1.
  return _mm_srli_epi64(_mm_or_si128(text, _mm_xor_si128(blanks, minus)), 8);
}

bool format_four_vector(const float* values, char* out) {
  // |value| * 10^7 in doubles, exact as in scaled_magnitude (a NaN fails every comparison).
  __m128 signed_values = _mm_loadu_ps(values);
  __m128 magnitudes = _mm_and_ps(signed_values, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
  __m128d scale = _mm_set1_pd(static_cast<double>(kScale));
  __m128d low = _mm_mul_pd(_mm_cvtps_pd(magnitudes), scale);
  __m128d high = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(magnitudes, magnitudes)), scale);
  auto all_below = [&](double limit) {
    __m128d bound = _mm_set1_pd(limit);
    return _mm_movemask_pd(_mm_and_pd(_mm_cmplt_pd(low, bound), _mm_cmplt_pd(high, bound))) == 3;
  };
  // Below 10^5 once rounded: a whole part that leaves a blank or the sign before it.
  if (!all_below(1e12 - 0.5)) return false;
  __m128i whole, fraction;
  split_scaled(magnitudes, low, high, all_below(0x1p32 - 0.5), whole, fraction);

  if (_mm_movemask_epi8(_mm_cmpgt_epi32(whole, _mm_set1_epi32(9))) == 0) {
    // Most levels, whole parts of one digit: their columns as constants, the decimals from the
    // table of four digits.
    __m128i first = multiply_shift(fraction, reciprocal(10000, 40), 40);  // the first 3 decimals
    __m128i last = _mm_sub_epi32(fraction, _mm_madd_epi16(first, _mm_set1_epi32(10000)));
    alignas(16) std::uint32_t wholes[4], firsts[4], lasts[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(wholes), whole);
    _mm_store_si128(reinterpret_cast<__m128i*>(firsts), first);
    _mm_store_si128(reinterpret_cast<__m128i*>(lasts), last);
    for (int i = 0; i < 4; ++i) {
      store_word(out + kRealWidth * i, whole_columns(wholes[i], std::signbit(values[i])));
      store_word(out + kRealWidth * i + 7, point_and_decimals(firsts[i], lasts[i]));
    }
    return true;
  }
  // Longer whole parts: the digits of both parts in vector lanes, the leading zeros of the whole
  // part blanked. The decimals are eight digits of the fraction (below 10^7), whose first, a
  // zero, becomes the point.
  __m128i decimals_low, decimals_high;
  eight_digit_groups(fraction, decimals_low, decimals_high);
  __m128i to_text = _mm_set1_epi64x(static_cast<long long>(kEachByte * '0' - '0' + '.'));
  decimals_low = _mm_add_epi8(decimals_low, to_text);
  decimals_high = _mm_add_epi8(decimals_high, to_text);
  // A sign flag in each value's 64-bit lane.
  __m128i signs = _mm_srai_epi32(_mm_castps_si128(signed_values), 31);
  __m128i digits_low, digits_high;
  eight_digit_groups(whole, digits_low, digits_high);
  __m128i columns_low = columns_from_digits(digits_low, _mm_unpacklo_epi32(signs, signs));
  __m128i columns_high = columns_from_digits(digits_high, _mm_unpackhi_epi32(signs, signs));
  // Columns 1 to 7, then 8 to 15 over the eighth.
  auto store_low = [](char* at, __m128i word) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at), word);
  };
  auto store_high = [&](char* at, __m128i word) { store_low(at, _mm_unpackhi_epi64(word, word)); };
  store_low(out, columns_low);
  store_low(out + 7, decimals_low);
  store_high(out + kRealWidth, columns_low);
  store_high(out + kRealWidth + 7, decimals_low);
  store_low(out + 2 * kRealWidth, columns_high);
  store_low(out + 2 * kRealWidth + 7, decimals_high);
  store_high(out + 3 * kRealWidth, columns_high);
  store_high(out + 3 * kRealWidth + 7, decimals_high);
  return true;
}
#endif

}  // namespace

template <Lanes lanes>
bool format_four_grid_values(const float* values, char* out) {
#if defined(__SSE2__)
  if constexpr (lanes == Lanes::kVector) return format_four_vector(values, out);
#endif
  return format_four_scalar(values, out);
}
template bool format_four_grid_values<Lanes::kScalar>(const float*, char*);
template bool format_four_grid_values<Lanes::kVector>(const float*, char*);

bool format_integer_field(std::int64_t value, int width, char* out) {
  char text[24];
  char* p = text;
  std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  if (value < 0) *p++ = '-';
  p = write_unsigned(magnitude, p);
  auto length = static_cast<int>(p - text);
  auto columns = static_cast<std::size_t>(width);
  if (length > width) {
    std::memset(out, '*', columns);
    return false;
  }
  std::memset(out, ' ', static_cast<std::size_t>(width - length));
  std::memcpy(out + (width - length), text, static_cast<std::size_t>(length));
  return true;
}

int parse_fixed_field_real(std::string_view source, float& value) {
  std::string_view field = source.substr(0, kRealWidth);
  field = field.substr(0, field.find(','));
  std::string packed;
  for (char c : field) {
    if (c != ' ') packed += c;
  }
  if (packed.empty()) {
    value = 0;
    return 0;
  }
  return parse_decimal(packed, true, 7, value) == NumberFault::kNone ? 0 : kInputConversion;
}

}  // namespace textio

#include "textio/plain_values.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "textio/digit_words.h"
#include "textio/exact_number.h"
#include "textio/text_classes.h"

namespace textio {
namespace {

constexpr float kPowersOfTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                  1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
constexpr std::uint64_t kExactFloatLimit = std::uint64_t{1} << 24;

// whole / 10^decimals rounded to the nearest float, for a whole number below 2^24 and at most 10
// decimals: both are floats exactly, and a float division rounds their exact quotient.
float decimal_quotient(std::uint64_t whole, std::ptrdiff_t decimals) {
  return static_cast<float>(whole) / kPowersOfTen[decimals];
}

// The magnitude with the sign: a bit set rather than a negation, so that it needs no branch.
float with_sign(float magnitude, bool negative) {
  return std::bit_cast<float>(std::bit_cast<std::uint32_t>(magnitude) |
                              (std::uint32_t{negative} << 31));
}

// 10^-22 to 10^22 as the nearest doubles; from 10^0 on they are exact (5^22 < 2^53).
constexpr double kPowersOfTenAround[] = {
    1e-22, 1e-21, 1e-20, 1e-19, 1e-18, 1e-17, 1e-16, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11,
    1e-10, 1e-9,  1e-8,  1e-7,  1e-6,  1e-5,  1e-4,  1e-3,  1e-2,  1e-1,  1e0,   1e1,
    1e2,   1e3,   1e4,   1e5,   1e6,   1e7,   1e8,   1e9,   1e10,  1e11,  1e12,  1e13,
    1e14,  1e15,  1e16,  1e17,  1e18,  1e19,  1e20,  1e21,  1e22};
constexpr int kLowestPower = -22;

// whole * 10^exponent rounded to the nearest float, when a double decides it. The double is the
// whole number rounded once (up to one unit of its last place), times the power of ten (itself
// rounded: one unit), rounded again (half a unit); with the digits left off the whole (less than
// 10^-16 of it where 17 significant digits or more are kept: one unit) it lies within four units
// of its last place of the exact value. Rounding it to a float gives the exact value's float
// unless it lies that near a point halfway between two floats: there the low bits that a float
// drops read one followed by zeros. False then, and for a result outside the normal floats.
bool nearest_float(std::uint64_t whole, int exponent, float& value) {
  constexpr int kDroppedBits = 52 - 23;  // the fractions of a double and of a float
  constexpr std::uint64_t kHalfway = std::uint64_t{1} << (kDroppedBits - 1);
  constexpr std::uint64_t kMargin = 8;  // units of the double's last place, beyond the error
  if (whole == 0) {
    value = 0;
    return true;
  }
  auto power = static_cast<unsigned>(exponent - kLowestPower);
  if (power >= std::size(kPowersOfTenAround)) return false;
  // The whole number is below 10^18 < 2^63: a signed conversion, a single instruction.
  double approximation =
      static_cast<double>(static_cast<std::int64_t>(whole)) * kPowersOfTenAround[power];
  if (!(approximation >= 0x1p-126 && approximation < 0x1p127)) return false;
  std::uint64_t dropped =
      std::bit_cast<std::uint64_t>(approximation) & ((std::uint64_t{1} << kDroppedBits) - 1);
  if (dropped - (kHalfway - kMargin) <= 2 * kMargin) return false;
  value = static_cast<float>(approximation);
  return true;
}

// The plain decimal read up to `q` (a whole number with its last `decimals` digits as decimals)
// stored in `value`: returns `q`, or nullptr when it needs the full reader (more digits than a
// whole number holds, or not ended by a separator) or nearest_float cannot decide.
[[gnu::always_inline]] inline const char* accept_plain_real(const char* q, const char* end,
                                                            std::uint64_t whole,
                                                            std::ptrdiff_t digits,
                                                            std::ptrdiff_t decimals, bool negative,
                                                            float& value) {
  if (digits == 0 || digits > 18 || decimals > 10 || (q < end && !is_separator(*q))) {
    return nullptr;
  }
  float magnitude;
  if (whole <= kExactFloatLimit) {
    magnitude = decimal_quotient(whole, decimals);
  } else if (!nearest_float(whole, static_cast<int>(-decimals), magnitude)) {
    return nullptr;
  }
  value = with_sign(magnitude, negative);
  return q;
}

// The plain decimals and whole numbers of a list, the bulk of every grid, have fast paths. Each
// reads the value at `p` ([sign] digits [. digits], ended by a separator or the end of the line
// at `end`), stores it and returns where it ends, or returns nullptr when the text needs the full
// reader.

// A plain decimal a character at a time.
const char* parse_plain_real_slowly(const char* p, const char* end, float& value) {
  const char* q = p;
  bool negative = *q == '-';
  if (negative || *q == '+') ++q;
  const char* first = q;
  std::uint64_t whole = 0;  // wraps beyond 19 digits; more than 18 are refused below
  unsigned digit;
  while (q < end && (digit = static_cast<unsigned>(*q - '0')) < 10) {
    whole = whole * 10 + digit;
    ++q;
  }
  std::ptrdiff_t digits = q - first;
  std::ptrdiff_t decimals = 0;
  if (q < end && *q == '.') {
    const char* fraction = ++q;
    while (q < end && (digit = static_cast<unsigned>(*q - '0')) < 10) {
      whole = whole * 10 + digit;
      ++q;
    }
    decimals = q - fraction;
    digits += decimals;
  }
  return accept_plain_real(q, end, whole, digits, decimals, negative, value);
}

// A plain decimal converted exactly to the nearest float, as accept_plain_real takes it: up to
// seven digits on either side of the point are read eight characters at a time where the line
// leaves room for whole words, otherwise a character at a time. One digit before the point, as
// most levels have, is taken as it is. nullptr for longer numbers.
[[gnu::always_inline]] inline const char* parse_plain_real(const char* p, const char* end,
                                                           float& value) {
  bool negative = *p == '-';
  const char* q = p + negative;
  if (end - q < 16) return parse_plain_real_slowly(p, end, value);
  std::uint64_t whole;
  int digits;
  if (is_digit(q[0]) && q[1] == '.') {
    whole = static_cast<std::uint64_t>(q[0] - '0');
    digits = 1;
  } else {
    std::uint64_t word = load_word(q);
    digits = leading_digits(word);
    if (digits == 8) return nullptr;  // a long mantissa
    whole = digits == 0 ? 0 : digits_value(word, digits);
  }
  q += digits;
  int decimals = 0;
  if (*q == '.') {
    std::uint64_t fraction = load_word(q + 1);
    decimals = leading_digits(fraction);
    if (decimals == 8) return nullptr;
    if (decimals > 0) {
      whole = whole * kWordPowersOfTen[decimals] + digits_value(fraction, decimals);
    }
    q += 1 + decimals;
  }
  return accept_plain_real(q, end, whole, digits + decimals, decimals, negative, value);
}

// A whole number of up to 9 digits.
const char* parse_plain_integer(const char* p, const char* end, std::int32_t& value) {
  const char* q = p;
  bool negative = *q == '-';
  if (negative || *q == '+') ++q;
  if (end - q >= 2 && is_digit(q[0]) && is_separator(q[1])) {  // one digit, as most masks have
    auto digit = q[0] - '0';
    value = negative ? -digit : digit;
    return q + 1;
  }
  const char* first = q;
  std::int32_t magnitude = 0;
  unsigned digit;
  while (q < end && q - first < 9 && (digit = static_cast<unsigned>(*q - '0')) < 10) {
    magnitude = magnitude * 10 + static_cast<std::int32_t>(digit);
    ++q;
  }
  if (q == first || (q < end && !is_separator(*q))) return nullptr;
  value = negative ? -magnitude : magnitude;
  return q;
}

// The significant digits of a long mantissa: the first 18 as a whole number, which stays below
// 2^63. Its digits left off weigh less than 10^-17 of it.
struct Mantissa {
  static constexpr int kKept = 18;
  std::uint64_t whole = 0;
  int significant = 0;  // digits of `whole` from its first nonzero one
};

// A run of digits taken into a mantissa: how many it took in and how many it left off.
struct DigitRun {
  const char* end;
  int taken;
  int dropped;
};

// The digits at `q`, eight characters at a time where the line leaves room for a word.
[[gnu::always_inline]] inline DigitRun take_digits(const char* q, const char* end,
                                                   Mantissa& mantissa) {
  DigitRun run{q, 0, 0};
  while (end - run.end >= 8) {
    std::uint64_t word = load_word(run.end);
    int digits = leading_digits(word);
    int taken = std::min(digits, Mantissa::kKept - mantissa.significant);
    if (taken > 0) {
      if (mantissa.significant == 0) {  // leading zeros do not count
        std::uint64_t taken_bytes = ~std::uint64_t{0} >> (64 - 8 * taken);
        std::uint64_t nonzero = (word ^ (kEachByte * '0')) & taken_bytes;
        mantissa.significant = nonzero == 0 ? 0 : taken - std::countr_zero(nonzero) / 8;
      } else {
        mantissa.significant += taken;
      }
      mantissa.whole = mantissa.whole * kWordPowersOfTen[taken] + digits_value(word, taken);
    }
    run.end += digits;
    run.taken += taken;
    run.dropped += digits - taken;
    if (digits < 8) return run;
  }
  for (; run.end < end && is_digit(*run.end); ++run.end) {
    if (mantissa.significant == Mantissa::kKept) {
      ++run.dropped;
      continue;
    }
    mantissa.whole = mantissa.whole * 10 + static_cast<std::uint64_t>(*run.end - '0');
    mantissa.significant += mantissa.whole != 0;
    ++run.taken;
  }
  return run;
}

// A number with a long mantissa or an exponent, as GIS programs and scripts write 32-bit and
// 64-bit reals (1.0372999906539916992, 1.037299990653991699e+00, -9999.0000000): [sign] digits
// [. digits] [E or e, sign, digits], ended by a separator or the end of the line. It is scanned
// once, its first 18 significant digits kept as a whole number, and rounded exactly: by
// nearest_float, or where that cannot decide by the exact conversion of the text as it stands.
// Nothing is allocated. nullptr for any other spelling and for a value beyond the float range,
// which the exact path reads as a token.
const char* parse_long_real(const char* p, const char* end, float& value) {
  constexpr int kExponentCap = 10'000;  // far beyond every float; ten times it still fits an int
  const char* q = p;
  bool negative = *q == '-';
  if (negative || *q == '+') ++q;
  Mantissa mantissa;
  DigitRun integer = take_digits(q, end, mantissa);
  q = integer.end;
  int exponent = integer.dropped;
  int digits = integer.taken + integer.dropped;
  if (q < end && *q == '.') {
    DigitRun fraction = take_digits(q + 1, end, mantissa);
    q = fraction.end;
    exponent -= fraction.taken;
    digits += fraction.taken + fraction.dropped;
  }
  if (digits == 0) return nullptr;
  if (q < end && (*q == 'e' || *q == 'E')) {
    bool exponent_negative = false;
    if (++q < end && (*q == '+' || *q == '-')) exponent_negative = *q++ == '-';
    const char* first = q;
    int written = 0;
    for (; q < end && is_digit(*q); ++q) {
      if (written < kExponentCap) written = written * 10 + (*q - '0');
    }
    if (q == first) return nullptr;
    exponent += exponent_negative ? -written : written;
  }
  if (q < end && !is_separator(*q)) return nullptr;
  float magnitude;
  if (nearest_float(mantissa.whole, exponent, magnitude)) {
    value = with_sign(magnitude, negative);
    return q;
  }
  NumberToken token = scan_number({p, static_cast<std::size_t>(q - p)});
  return round_to_float(token, 0, value) == NumberFault::kNone ? q : nullptr;
}

// Where parse_long_common counts the digits that end a long value: the sixteenth character behind
// the point of a value without a sign.
constexpr std::ptrdiff_t kCountedFrom = 2 + 16;
// The characters that parse_long_common reads from a value's start: up to the end of the word
// counted from kCountedFrom. The sixteen significant digits lie within them, behind a sign and the
// most zeros a value read there has (seven).
constexpr std::ptrdiff_t kLongRoom = kCountedFrom + 8;

// The long forms that GIS programs and scripts write most: one digit before the point and at
// least sixteen significant digits after it, with an exponent or without (3.6140999794006347656,
// 0.088899999856948852539, 3.557100000000000151e+00). The first 17 significant digits are read
// and the rest are only counted, with nothing taken a character at a time; the value is rounded
// as parse_long_real rounds it. nullptr for any other spelling (below 10^-8 among them), and
// where the line leaves no room for the words (kLongRoom) or nearest_float cannot decide, for
// parse_long_real.
const char* parse_long_common(const char* p, const char* end, float& value) {
  bool negative = *p == '-';
  const char* q = p + negative;
  if (end - p < kLongRoom || !is_digit(q[0]) || q[1] != '.') return nullptr;
  const char* fraction = q + 2;
  auto lead = static_cast<std::uint64_t>(q[0] - '0');
  // Behind "0." the zeros before the first significant digit, up to seven.
  std::ptrdiff_t zeros = 0;
  if (lead == 0) {
    std::uint64_t nonzero = load_word(fraction) ^ (kEachByte * '0');
    if (nonzero == 0) return nullptr;
    zeros = std::countr_zero(nonzero) / 8;
  }
  const char* significant = fraction + zeros;
  std::uint64_t digits;
  if (!sixteen_digits_value(significant, digits)) return nullptr;
  // The value ends at the first character from kCountedFrom on that is no digit: those before it
  // are digits (a zero or a significant digit), whatever the sign and the zeros. So the end is
  // found from the value's start alone, and the value after it need not wait for this one's
  // sign, zeros and digits: a grid's values are read one after another.
  const char* counted = p + kCountedFrom;
  int digits_on = leading_digits(load_word(counted));
  if (digits_on == 8) return nullptr;
  q = counted + digits_on;
  // The digit before the point and sixteen significant digits after it, or behind a leading zero
  // seventeen.
  std::uint64_t whole = lead * kWordPowersOfTen[8] * kWordPowersOfTen[8] + digits;
  int exponent = -16 - static_cast<int>(zeros);
  if (lead == 0 && q > significant + 16) {
    whole = whole * 10 + static_cast<std::uint64_t>(significant[16] - '0');
    --exponent;
  }
  if (q < end && (*q == 'e' || *q == 'E')) {  // a sign and two digits, or parse_long_real reads it
    if (end - q < 4 || (q[1] != '+' && q[1] != '-') || !is_digit(q[2]) || !is_digit(q[3])) {
      return nullptr;
    }
    int written = (q[2] - '0') * 10 + (q[3] - '0');
    exponent += q[1] == '-' ? -written : written;
    q += 4;
  }
  float magnitude;
  if ((q < end && !is_separator(*q)) || !nearest_float(whole, exponent, magnitude)) return nullptr;
  value = with_sign(magnitude, negative);
  return q;
}

const char* parse_plain(const char* p, const char* end, float& value) {
  const char* next = parse_plain_real(p, end, value);
  if (next == nullptr) next = parse_long_common(p, end, value);
  return next != nullptr ? next : parse_long_real(p, end, value);
}
const char* parse_plain(const char* p, const char* end, std::int32_t& value) {
  return parse_plain_integer(p, end, value);
}

// What the last value read tells of the next ones (its layout, or its text) is a hint. A hint
// reads up to two values of eight characters with their blanks, so it is used where at least this
// many characters of the line are left.
constexpr std::ptrdiff_t kHintRoom = 18;

// The layout of a real of at most eight characters: a minus sign or none, up to seven digits
// with a point among them or none, and an exponent or none (a letter, a sign or none, one to
// three digits), with one blank after it (1.4686, -0.15, 2.4e+02, 1e-05). It says which of its
// characters are digits and what each other one is. Most values of a grid have the layout of the
// value before them; such a value is checked against it and converted with its constants, without
// a search for its point and its end.
//
// A word is compared by taking away the layout's characters: its other characters must leave
// zero bytes and its digits bytes of 0 to 9. Adding 0x7F to a byte that must be zero, or 0x76 to
// one that must be at most 9, sets its high bit exactly when it is larger; a byte with its high
// bit already set fails as well, and only a byte that fails can carry into the next. Every byte
// of the value is checked so, and the blank after it. The bytes left are the digits' values.
class RealLayout {
 public:
  RealLayout() = default;  // matches nothing

  // Learns the layout of the real that `parse_plain` read from `p` to `value_end`, with
  // kHintRoom characters of its line left; none when it does not have one of the shapes above.
  void learn(const char* p, const char* value_end, float /*value*/) {
    step_ = 0;
    auto length = static_cast<unsigned>(value_end - p);
    if (length > 8 || *value_end != ' ') return;
    unsigned sign = *p == '-';
    unsigned at = sign;
    int point_at = -1;
    unsigned digits = 0;
    for (; at < length && (is_digit(p[at]) || (p[at] == '.' && point_at < 0)); ++at) {
      if (p[at] == '.') {
        point_at = static_cast<int>(at);
      } else {
        ++digits;
      }
    }
    // Up to seven digits, so that the whole number they make is a float exactly.
    if (digits == 0 || digits > 7) return;
    unsigned places = at;  // the digits with the sign's zero, once the point is cut out
    bool exponent_negative = false;
    unsigned exponent_at = 0;
    if (at < length) {
      if (!is_exponent_letter(p[at++])) return;
      if (at < length && (p[at] == '+' || p[at] == '-')) exponent_negative = p[at++] == '-';
      exponent_at = at;
      if (at == length || length - at > 3) return;
      for (; at < length; ++at) {
        if (!is_digit(p[at])) return;
      }
    }
    // Its characters that are no digits, a byte of ones each: in a word of number characters the
    // flags of non_digits are exact.
    std::uint64_t columns =
        length == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * length)) - 1;
    std::uint64_t word = load_word(p);
    std::uint64_t other = non_digits(word) & columns;
    other |= other >> 4;
    other |= other >> 2;
    other |= other >> 1;
    std::uint64_t fixed = (other & kEachByte) * 0xFF;
    std::uint64_t digit_bytes = columns & ~fixed;
    expected_ = (word & fixed) | (kEachByte * '0' & digit_bytes);
    limits_ = (kEachByte * 0x7F & fixed) | (kEachByte * (0x7F - 9) & digit_bytes);
    high_bits_ = kEachByte * 0x80 & columns;
    before_point_ = ~std::uint64_t{0};
    decimals_ = 0;
    if (point_at >= 0) {
      before_point_ = (std::uint64_t{1} << (8 * point_at)) - 1;
      decimals_ = places - 1 - static_cast<unsigned>(point_at);
      --places;
    }
    exponent_at_ = exponent_at;
    exponent_digits_ = exponent_at == 0 ? 0 : static_cast<int>(length - exponent_at);
    exponent_negative_ = exponent_negative;
    learned_scale_ = {};
    if (exponent_digits_ != 0) {
      std::uint64_t rest = word ^ expected_;
      std::size_t power;
      if (exponent_power(rest, power)) {
        std::uint64_t exponent_bytes = columns & ~((std::uint64_t{1} << (8 * exponent_at)) - 1);
        learned_scale_ = {exponent_bytes, rest & exponent_bytes, kScaleUp[power],
                          kScaleDown[power]};
      }
    }
    align_ = 8 * (8 - places);
    sign_bit_ = std::uint32_t{sign} << 31;
    length_ = length;
    power_ = kPowersOfTen[decimals_];
    column_bits_ = (1u << length) - 1;
    column_bits_ |= column_bits_ << 8;
    step_ = length + 1;
  }

  // The value at `p` (kHintRoom characters before the end of its line), when it has the layout.
  // A power of ten of the exponent beyond 10^10 either way is left to the other paths.
  bool take(const char* p, float& out) const {
    std::uint64_t rest = load_word(p) ^ expected_;
    if (((rest | (rest + limits_)) & high_bits_) != 0 || p[length_] != ' ') return false;
    std::uint64_t mantissa = (rest & before_point_) | ((rest >> 8) & ~before_point_);
    auto whole = static_cast<float>(aligned_digits_value(mantissa << align_));
    float magnitude;
    if (exponent_digits_ == 0) {
      magnitude = decimals_ == 0 ? whole : whole / power_;
    } else if ((rest & learned_scale_.exponent_bytes) == learned_scale_.exponent) {
      magnitude = whole * learned_scale_.up / learned_scale_.down;
    } else {
      std::size_t power;
      if (!exponent_power(rest, power)) return false;
      magnitude = whole * kScaleUp[power] / kScaleDown[power];
    }
    out = std::bit_cast<float>(std::bit_cast<std::uint32_t>(magnitude) | sign_bit_);
    return true;
  }
  // The value's length with its blank; 0 for no layout.
  unsigned step() const { return step_; }

  // Two values in a row with the layout, at `p` (kHintRoom characters before the end of the
  // line), stored at `out`: false when either does not match. With 16-byte vectors both are
  // checked and converted at once, else one after the other.
  template <Lanes lanes>
  bool take_pair(const char* p, float* out) const {
#if defined(__SSE2__)
    if constexpr (lanes == Lanes::kVector) return take_pair_vector(p, out);
#endif
    return take(p, out[0]) && take(p + step_, out[1]);
  }

 private:
  // With an exponent, the whole number that the digits make is scaled by 10^power, -10 to 10,
  // as whole * kScaleUp[power] / kScaleDown[power] (indices offset by 10): one of the two is 1,
  // and the other a float exactly, so that the one operation that counts rounds the exact
  // result once.
  static constexpr float kScaleUp[] = {
      1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
  static constexpr float kScaleDown[] = {
      1e10f, 1e9f, 1e8f, 1e7f, 1e6f, 1e5f, 1e4f, 1e3f, 1e2f, 1e1f, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

  // The power of ten of a matched value's digits, from `rest` (its word with the layout taken
  // away), offset by 10 for kScaleUp and kScaleDown: false beyond 10^10 either way.
  bool exponent_power(std::uint64_t rest, std::size_t& power) const {
    std::uint64_t exponent_bytes = rest >> (8 * exponent_at_);
    auto written = static_cast<int>(digits_value(exponent_bytes, exponent_digits_));
    int offset = (exponent_negative_ ? -written : written) - static_cast<int>(decimals_) + 10;
    power = static_cast<std::size_t>(offset);
    return offset >= 0 && offset <= 20;
  }

#if defined(__SSE2__)
  bool take_pair_vector(const char* p, float* out) const {
    const char* second = p + step_;
    if (p[length_] != ' ' || second[length_] != ' ') return false;
    auto load = [](const char* at) {
      return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
    };
    __m128i words = _mm_unpacklo_epi64(load(p), load(second));
    __m128i rest = _mm_xor_si128(words, _mm_set1_epi64x(static_cast<long long>(expected_)));
    __m128i sums = _mm_add_epi8(rest, _mm_set1_epi64x(static_cast<long long>(limits_)));
    auto failed = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(rest, sums)));
    if ((failed & column_bits_) != 0) return false;
    // The digits' values, aligned as in aligned_digits_value, then combined in lanes of 16, 32
    // and 64 bits: pairs, fours (by multiply-add) and eights (by a packed multiply-add).
    __m128i before = _mm_set1_epi64x(static_cast<long long>(before_point_));
    __m128i digits = _mm_or_si128(_mm_and_si128(rest, before),
                                  _mm_andnot_si128(before, _mm_srli_epi64(rest, 8)));
    digits = _mm_sll_epi64(digits, _mm_cvtsi32_si128(static_cast<int>(align_)));
    __m128i eights = eight_digit_values(digits);
    __m128 wholes = _mm_cvtepi32_ps(eights);
    __m128 magnitudes;
    if (exponent_digits_ == 0) {
      // A whole number is its value as it stands; decimals take one division.
      magnitudes = decimals_ == 0 ? wholes : _mm_div_ps(wholes, _mm_set1_ps(power_));
    } else if (auto exponents = _mm_and_si128(
                   rest, _mm_set1_epi64x(static_cast<long long>(learned_scale_.exponent_bytes)));
               _mm_movemask_epi8(_mm_cmpeq_epi8(
                   exponents, _mm_set1_epi64x(static_cast<long long>(learned_scale_.exponent)))) ==
               0xFFFF) {
      magnitudes = _mm_div_ps(_mm_mul_ps(wholes, _mm_set1_ps(learned_scale_.up)),
                              _mm_set1_ps(learned_scale_.down));
    } else {
      alignas(16) std::uint64_t rests[2];
      _mm_store_si128(reinterpret_cast<__m128i*>(rests), rest);
      std::size_t powers[2];
      if (!exponent_power(rests[0], powers[0]) || !exponent_power(rests[1], powers[1])) {
        return false;
      }
      __m128 up = _mm_setr_ps(kScaleUp[powers[0]], kScaleUp[powers[1]], 1, 1);
      __m128 down = _mm_setr_ps(kScaleDown[powers[0]], kScaleDown[powers[1]], 1, 1);
      magnitudes = _mm_div_ps(_mm_mul_ps(wholes, up), down);
    }
    __m128 sign = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(sign_bit_)));
    __m128 values = _mm_or_ps(magnitudes, sign);
    _mm_storel_pi(reinterpret_cast<__m64*>(out), values);
    return true;
  }
#endif

  std::uint64_t expected_ = 0;      // each character that is no digit, and '0' for each digit
  std::uint64_t limits_ = 0x80;     // with these two, the first byte fails whatever it is:
  std::uint64_t high_bits_ = 0x80;  // no word matches
  std::uint64_t before_point_ = ~std::uint64_t{0};  // the bytes before the point
  unsigned decimals_ = 0;
  unsigned exponent_at_ = 0;  // the first of the exponent's digits
  int exponent_digits_ = 0;   // 0: no exponent
  bool exponent_negative_ = false;
  // The exponent of the value the layout was learned from, which most values after it share,
  // with its scale: the exponent's bytes of the word with the layout taken away, and their
  // values there. The bytes of a layout without an exponent, or beyond 10^10, match nothing.
  struct LearnedScale {
    std::uint64_t exponent_bytes = 0;
    std::uint64_t exponent = 1;
    float up = 1;
    float down = 1;
  };
  LearnedScale learned_scale_;
  unsigned align_ = 0;
  std::uint32_t sign_bit_ = 0;
  unsigned length_ = 0;
  unsigned step_ = 0;
  float power_ = 1;                // 10^decimals
  unsigned column_bits_ = 0xFFFF;  // the value's bytes in two words, a bit each
};

// The text of a whole number and the one blank after it when both fit one word. Masks repeat
// one value for long runs: a value with the text of the one before is that value.
class WholeText {
 public:
  WholeText() = default;  // matches nothing

  // Learns the text that `parse_plain` read as `value` from `p` to `value_end`, with kHintRoom
  // characters of its line left.
  void learn(const char* p, const char* value_end, std::int32_t value) {
    step_ = 0;
    auto length = static_cast<unsigned>(value_end - p);
    if (length + 1 >= 8 || *value_end != ' ') return;
    step_ = length + 1;
    mask_ = (std::uint64_t{1} << (8 * step_)) - 1;
    text_ = load_word(p) & mask_;
    value_ = value;
  }

  // The value at `p` (kHintRoom characters before the end of its line), when it has the text.
  bool take(const char* p, std::int32_t& out) const {
    if ((load_word(p) & mask_) != text_) return false;
    out = value_;
    return true;
  }
  unsigned step() const { return step_; }
  // Two values in a row with the text, at `p`, stored at `out`: false when either differs.
  template <Lanes>
  bool take_pair(const char* p, std::int32_t* out) const {
    return take(p, out[0]) && take(p + step_, out[1]);
  }

 private:
  std::uint64_t mask_ = 0;
  std::uint64_t text_ = 1;
  std::int32_t value_ = 0;
  unsigned step_ = 0;
};

// Tarvelin's own grid values: fields of 15 columns, each a value with seven decimals right-aligned
// behind blanks (`      3.6180999`, `  -9999.0000000`). Once a value has filled such a field, the
// next one is read as the field that follows, from two words: its first eight characters (blanks,
// sign, whole digits, point) and its last eight (the point and the decimals).
constexpr std::ptrdiff_t kFieldWidth = 15;
constexpr int kFieldDecimals = 7;

// True when the value read from `start` (where the blanks before it began) up to `value_end`
// filled a field.
bool fills_field(const char* start, const char* value_end) {
  return value_end - start == kFieldWidth && value_end[-kFieldDecimals - 1] == '.';
}

// A field's digits without its point (at most fourteen) as a whole number, over 10^7, rounded to
// the nearest float. The whole number and 10^7 are doubles exactly, so their quotient is rounded
// once to a double. Rounding that to a float could only go wrong where the double lands on a point
// halfway between two floats that the exact quotient misses. Such a point h (2^e <= h < 2^24) is an
// odd multiple of 2^(e-24), so h times 10^7 is a whole number or has a fraction of at least
// 2^(e-17): the exact quotient is h, or at least 10^-7 or 2^(e-41) away from it, far more than
// rounding to a double moves it (2^(e-53)).
float field_quotient(double whole) { return static_cast<float>(whole / 1e7); }

// The value of the field at `p`, which has at least one character of its line after it: false
// when the field does not have that shape or that character does not end it.
bool take_field(const char* p, float& out) {
  constexpr std::uint64_t kSevenBytes = ~std::uint64_t{0} >> 8;
  std::uint64_t decimals = load_word(p + kFieldWidth - 8);  // the point, then seven digits
  std::uint64_t head = load_word(p);                        // ..., the point
  if ((decimals & 0xFF) != '.' || (non_digits(decimals >> 8) & kSevenBytes) != 0 ||
      !is_separator(p[kFieldWidth])) {
    return false;
  }
  // The whole digits are the head's last ones before the point, at least one.
  std::uint64_t others = non_digits(head) & kSevenBytes;
  if ((others >> 48) != 0) return false;
  // The byte after the last other.
  int digits_from = others == 0 ? 0 : 8 - std::countl_zero(others) / 8;
  // Before them blanks, the last of which may be a minus sign.
  std::uint64_t before_digits = (std::uint64_t{1} << (8 * digits_from)) - 1;
  std::uint64_t not_blank = (head ^ (kEachByte * ' ')) & before_digits;
  std::uint64_t sign_at = digits_from == 0 ? 0 : 8 * static_cast<unsigned>(digits_from - 1);
  bool negative = digits_from > 0 && (not_blank >> sign_at) == std::uint64_t{'-' ^ ' '};
  if (negative) not_blank ^= std::uint64_t{'-' ^ ' '} << sign_at;
  if (not_blank != 0) return false;
  // Shifted up a byte, the whole digits end the word behind bytes that are cleared.
  std::uint64_t whole_digits = (head << 8) & ~((std::uint64_t{1} << (8 * (digits_from + 1))) - 1);
  std::uint64_t whole = aligned_digits_value(whole_digits) * kWordPowersOfTen[kFieldDecimals] +
                        aligned_digits_value(decimals & ~std::uint64_t{0xFF});
  out = with_sign(field_quotient(static_cast<double>(static_cast<std::int64_t>(whole))), negative);
  return true;
}

#if defined(__SSE2__)
// The two fields in a row at `p`, which have at least one character of their line after them,
// stored at `out`: false when either does not have a field's shape or is not ended by a
// separator. Each field is one vector with the character after it: its shape is checked on the
// bit masks of its digits, blanks and minus sign, and its whole digits and decimals are combined
// as two words of eight digits, each with a leading zero.
bool take_field_pair_vector(const char* p, float* out) {
  if (!is_separator(p[kFieldWidth]) || !is_separator(p[2 * kFieldWidth])) return false;
  const __m128i fields[2] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + kFieldWidth))};
  __m128i wholes_and_decimals[2];
  std::uint32_t sign_bits[2];
  for (int i = 0; i < 2; ++i) {
    auto columns_of = [](__m128i flags) { return static_cast<unsigned>(_mm_movemask_epi8(flags)); };
    auto columns_holding = [&](char c) {
      return columns_of(_mm_cmpeq_epi8(fields[i], _mm_set1_epi8(c)));
    };
    __m128i values = _mm_sub_epi8(fields[i], _mm_set1_epi8('0'));
    __m128i is_digit = _mm_cmpeq_epi8(_mm_subs_epu8(values, _mm_set1_epi8(9)), _mm_setzero_si128());
    unsigned digits = columns_of(is_digit);
    unsigned blanks = columns_holding(' ');
    unsigned minus = columns_holding('-');
    unsigned point = columns_holding('.');
    // The point in column 8, seven decimals after it, and whole digits that end before it.
    unsigned whole_digits = digits & 0x7F;
    if ((point & 0x80) == 0 || (digits & 0x7F00) != 0x7F00 ||
        whole_digits + (whole_digits & -whole_digits) != 0x80) {
      return false;
    }
    // Before the whole digits blanks, the last of which may be a minus sign.
    unsigned before = (whole_digits & -whole_digits) - 1;
    unsigned sign = (before + 1) >> 1 & minus;
    if ((before & ~blanks & ~sign) != 0) return false;
    sign_bits[i] = sign != 0 ? 0x80000000u : 0;
    // Each word's digits moved up a byte: the point and the separator drop out, a zero leads.
    __m128i digit_values = _mm_slli_epi64(_mm_and_si128(values, is_digit), 8);
    wholes_and_decimals[i] = eight_digit_values(digit_values);
  }
  // Lanes: the first field's whole part and decimals, then the second's.
  __m128i both = _mm_unpacklo_epi64(wholes_and_decimals[0], wholes_and_decimals[1]);
  __m128i by_kind = _mm_shuffle_epi32(both, _MM_SHUFFLE(3, 1, 2, 0));  // wholes, then decimals
  __m128d wholes = _mm_cvtepi32_pd(by_kind);
  __m128d decimals = _mm_cvtepi32_pd(_mm_srli_si128(by_kind, 8));
  // As field_quotient: the digits as one whole number, exactly, over 10^7.
  __m128d magnitudes =
      _mm_div_pd(_mm_add_pd(_mm_mul_pd(wholes, _mm_set1_pd(1e7)), decimals), _mm_set1_pd(1e7));
  __m128 values = _mm_or_ps(_mm_cvtpd_ps(magnitudes),
                            _mm_castsi128_ps(_mm_set_epi32(0, 0, static_cast<int>(sign_bits[1]),
                                                           static_cast<int>(sign_bits[0]))));
  _mm_storel_pi(reinterpret_cast<__m64*>(out), values);
  return true;
}
#endif

// Two fields in a row at `p`, with at least one character of their line after them: false when
// either does not match.
template <Lanes lanes>
bool take_field_pair(const char* p, float* out) {
#if defined(__SSE2__)
  if constexpr (lanes == Lanes::kVector) return take_field_pair_vector(p, out);
#endif
  return take_field(p, out[0]) && take_field(p + kFieldWidth, out[1]);
}

// The first character from `q` on that is no blank: eight at a time where the line leaves room,
// for the runs of blanks of fixed-width fields.
const char* skip_blanks(const char* q, const char* end) {
  for (; end - q >= 8; q += 8) {
    std::uint64_t others = load_word(q) ^ (kEachByte * ' ');
    if (others != 0) return q + std::countr_zero(others) / 8;
  }
  while (q < end && *q == ' ') ++q;
  return q;
}

// Takes a run of plain values with blanks between them, the bulk of a grid, from `p` into the
// `room` items at `out`: returns how many, with `p` past them and the blanks after them. What the
// last value read tells of the next ones (`Hint`) is tried first.
template <Lanes lanes, class T, class Hint>
std::size_t take_values(const char*& p, const char* end, T* out, std::size_t room) {
  const char* q = p;
  std::size_t taken = 0;
  Hint hint;
  std::ptrdiff_t step = 0;      // the length with its blank of the last value read in full
  const char* field_start = q;  // where the characters after the last value begin
  bool in_fields = false;       // the last value read in full filled a field
  bool in_long = false;         // the last value read in full was a long one
  while (taken < room && q < end) {
    if constexpr (std::is_same_v<T, float>) {
      // Long values one blank apart (GDAL's and numpy's texts): each is read as soon as the one
      // before it, where its length varies, without the search for the next value below.
      if (in_long) {
        const char* next;
        while (taken < room && end - q > kLongRoom && q[0] == ' ' &&
               (next = parse_long_common(q + 1, end, out[taken])) != nullptr) {
          ++taken;
          q = next;
          field_start = q;
        }
        in_long = false;
      }
      if (in_fields) {
        if (room - taken >= 2 && end - q > 2 * kFieldWidth &&
            take_field_pair<lanes>(q, out + taken)) {
          taken += 2;
          q += 2 * kFieldWidth;
          continue;
        }
        if (end - q > kFieldWidth && take_field(q, out[taken])) {
          ++taken;
          q += kFieldWidth;
          continue;
        }
      }
    }
    bool room_for_hint = end - q >= kHintRoom;
    if (room_for_hint && hint.step() != 0) {
      if (room - taken >= 2 && hint.template take_pair<lanes>(q, out + taken)) {
        taken += 2;
        q += 2 * hint.step();
        field_start = q - 1;  // the step takes the blank after the value
        continue;
      }
      if (hint.take(q, out[taken])) {
        ++taken;
        q += hint.step();
        field_start = q - 1;
        continue;
      }
    }
    if (*q == ' ') {
      q = skip_blanks(q, end);
      continue;
    }
    const char* next = parse_plain(q, end, out[taken]);
    if (next == nullptr) break;
    if constexpr (std::is_same_v<T, float>) {
      in_fields = fills_field(field_start, next);
      in_long = next - q > kLongRoom / 2;
    }
    field_start = next;
    if (room_for_hint) hint.learn(q, next, out[taken]);
    ++taken;
    // A value too long for a hint is mostly as long as the one before: the next one is then
    // found by that length, so that finding it does not wait for the reading of this one.
    if (next + 1 - q == step && next + 1 < end && *next == ' ' && next[1] != ' ') {
      q += step;
    } else {
      step = next + 1 - q;
      q = next;
    }
  }
  p = q;
  return taken;
}

}  // namespace

template <Lanes lanes>
std::size_t take_plain_values(const char*& p, const char* end, float* out, std::size_t room) {
  return take_values<lanes, float, RealLayout>(p, end, out, room);
}
template <Lanes lanes>
std::size_t take_plain_values(const char*& p, const char* end, std::int32_t* out,
                              std::size_t room) {
  return take_values<lanes, std::int32_t, WholeText>(p, end, out, room);
}
template std::size_t take_plain_values<Lanes::kScalar>(const char*&, const char*, float*,
                                                       std::size_t);
template std::size_t take_plain_values<Lanes::kVector>(const char*&, const char*, float*,
                                                       std::size_t);
template std::size_t take_plain_values<Lanes::kScalar>(const char*&, const char*, std::int32_t*,
                                                       std::size_t);
template std::size_t take_plain_values<Lanes::kVector>(const char*&, const char*, std::int32_t*,
                                                       std::size_t);

}  // namespace textio

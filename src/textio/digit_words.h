// Eight characters at a time: words of digits read and combined in parallel lanes of one 64-bit
// word (the first character in the lowest byte), for the number readers and the field writer.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "textio/lanes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace textio {

inline constexpr std::uint64_t kEachByte = ~std::uint64_t{0} / 0xFF;  // a one in every byte

inline constexpr std::uint64_t kWordPowersOfTen[] = {1,      10,      100,      1000,     10000,
                                                     100000, 1000000, 10000000, 100000000};

inline std::uint64_t load_word(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

inline void store_word(char* out, std::uint64_t word) { std::memcpy(out, &word, sizeof word); }

/// The flags of the word's non-digit characters: a nonzero byte for each, up to and including
/// the first. Adding 6 can carry out of a byte above 0xF9, but only into later bytes, past the
/// first non-digit; in a word of digits, signs and points nothing carries, and every flag is
/// exact.
inline std::uint64_t non_digits(std::uint64_t word) {
  constexpr std::uint64_t kHigh = kEachByte * 0xF0;
  constexpr std::uint64_t kDigitHigh = kEachByte * '0';
  return ((word & kHigh) ^ kDigitHigh) | (((word + kEachByte * 6) & kHigh) ^ kDigitHigh);
}

/// How many of the word's eight characters, from its first (lowest) byte, are digits.
inline int leading_digits(std::uint64_t word) {
  std::uint64_t other = non_digits(word);
  return other == 0 ? 8 : std::countr_zero(other) / 8;
}

/// The value of the digits at the end of the word, behind zeros (or anything but digits whose
/// low four bits are zero): pairs, fours and eights are combined in parallel lanes. Each product
/// puts 10^k times the lane's first half plus its second half in the second half's place.
inline std::uint64_t aligned_digits_value(std::uint64_t word) {
  constexpr std::uint64_t kEachPair = ~std::uint64_t{0} / 0xFFFF;      // one in every 16 bits
  constexpr std::uint64_t kEachFour = ~std::uint64_t{0} / 0xFFFFFFFF;  // one in every 32 bits
  std::uint64_t v = word & (kEachByte * 0x0F);
  v = (v * ((10 << 8) + 1)) >> 8;
  v = ((v & (kEachPair * 0xFF)) * ((100 << 16) + 1)) >> 16;
  return ((v & (kEachFour * 0xFFFF)) * ((std::uint64_t{10000} << 32) + 1)) >> 32;
}

/// The value of the word's first `count` (1 to 8) characters, all digits.
inline std::uint64_t digits_value(std::uint64_t word, int count) {
  return aligned_digits_value(word << (8 * (8 - count)));
}

#if defined(__SSE2__)
/// The digit values (0 to 9, the first in the lowest byte) of each 8-byte half of `digits` as
/// one whole number, in the low two 32-bit lanes: pairs, fours and eights combined by
/// multiply-adds. The pair (or four) first in the text stands in the lower half of a lane, the one
/// multiplied by 10 (100, 10^4).
inline __m128i eight_digit_values(__m128i digits) {
  __m128i pairs = _mm_add_epi16(
      _mm_mullo_epi16(_mm_and_si128(digits, _mm_set1_epi16(0xFF)), _mm_set1_epi16(10)),
      _mm_srli_epi16(digits, 8));
  __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(1 << 16 | 100));
  return _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_set1_epi32(1 << 16 | 10000));
}
#endif

/// The value of sixteen characters at `p` when all are digits (the first the most significant):
/// false otherwise. With 16-byte vectors they are checked and combined in lanes, else as two
/// words.
template <Lanes lanes = kBestLanes>
inline bool sixteen_digits_value(const char* p, std::uint64_t& value) {
#if defined(__SSE2__)
  if constexpr (lanes == Lanes::kVector) {
    __m128i digits =
        _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8('0'));
    __m128i above_nine = _mm_subs_epu8(digits, _mm_set1_epi8(9));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(above_nine, _mm_setzero_si128())) != 0xFFFF) {
      return false;
    }
    __m128i eights = eight_digit_values(digits);
    auto high = static_cast<std::uint32_t>(_mm_cvtsi128_si32(eights));
    auto low = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(eights, 4)));
    value = std::uint64_t{high} * kWordPowersOfTen[8] + low;
    return true;
  }
#endif
  std::uint64_t first = load_word(p);
  std::uint64_t second = load_word(p + 8);
  if ((non_digits(first) | non_digits(second)) != 0) return false;
  value = aligned_digits_value(first) * kWordPowersOfTen[8] + aligned_digits_value(second);
  return true;
}

}  // namespace textio

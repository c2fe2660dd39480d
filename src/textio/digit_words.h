// Eight characters at a time: words of digits read and combined in parallel lanes of one 64-bit
// word (the first character in the lowest byte), for the number readers and the field writer.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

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

}  // namespace textio

// Tests on eight bytes of text at once, for the loops that every byte of a
// full client file passes through.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace clientdat::words {

// The words are read least significant byte first.
static_assert(std::endian::native == std::endian::little);

inline constexpr std::uint64_t kOnes = 0x0101010101010101;
inline constexpr std::uint64_t kHighs = 0x8080808080808080;

inline std::uint64_t Load(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Whether some byte of word is below n. Pre: n <= 128.
inline bool HasByteBelow(std::uint64_t word, std::uint8_t n) {
  return ((word - kOnes * n) & ~word & kHighs) != 0;
}

inline bool HasByte(std::uint64_t word, std::uint8_t byte) {
  return HasByteBelow(word ^ (kOnes * byte), 1);
}

// Whether every byte of word is a blank or a zero byte.
inline bool AllBlankOrZero(std::uint64_t word) { return (word | (kOnes * 0x20)) == kOnes * 0x20; }

// The high bit of each byte of word that is not zero, and no other bit.
inline std::uint64_t NonZeroBytes(std::uint64_t word) {
  constexpr std::uint64_t kLows = ~kHighs;
  return (((word & kLows) + kLows) | word) & kHighs;
}

// The high bit of each byte of word that is neither a blank nor a zero
// byte.
inline std::uint64_t NeitherBlankNorZero(std::uint64_t word) {
  return NonZeroBytes(word & ~(kOnes * 0x20));
}

// The first n bytes of word (least significant first) kept, the others
// replaced by filler. Pre: n <= 8.
inline std::uint64_t FirstBytes(std::uint64_t word, std::size_t n, std::uint8_t filler) {
  if (n >= 8) return word;
  const std::uint64_t kept = (std::uint64_t{1} << (8 * n)) - 1;
  return (word & kept) | (kOnes * filler & ~kept);
}

// Whether every byte of word is printable ASCII, 20h to 7Eh.
inline bool AllPrintableAscii(std::uint64_t word) {
  return (word & kHighs) == 0 && !HasByteBelow(word, 0x20) && !HasByte(word, 0x7F);
}

}  // namespace clientdat::words

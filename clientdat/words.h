// Tests on eight bytes of text at once, for the loops that every byte of a
// full client file passes through.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

// Sixteen bytes at once, as the compiler's vectors (SSE2 where it has it).
// A comparison gives each byte 0 or FFh; Halves reads those as two words,
// bytes 0-7 and 8-15, least significant first.
using Bytes16 = std::int8_t __attribute__((vector_size(16)));

inline Bytes16 Load16(const char* bytes) {
  Bytes16 vector;
  std::memcpy(&vector, bytes, sizeof vector);
  return vector;
}

inline Bytes16 Splat(std::int8_t byte) {
  Bytes16 vector{};
  return vector + byte;
}

struct Halves {
  std::uint64_t low, high;
};

inline Halves HalvesOf(Bytes16 lanes, std::size_t n) {
  std::uint64_t words[2];
  std::memcpy(words, &lanes, sizeof words);
  const auto first = [](std::size_t k) {
    return k >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * k)) - 1;
  };
  // Only the first n bytes count.
  return {words[0] & first(n), words[1] & (n > 8 ? first(n - 8) : 0)};
}

// One bit per lane of a comparison's result, lane 0 in bit 0: one
// instruction with SSE2, where the two words of HalvesOf take several.
inline std::uint32_t MaskOf(Bytes16 lanes) {
#ifdef __SSE2__
  return static_cast<std::uint32_t>(_mm_movemask_epi8(std::bit_cast<__m128i>(lanes)));
#else
  std::uint32_t mask = 0;
  for (int i = 0; i < 16; ++i) mask |= static_cast<std::uint32_t>(lanes[i] != 0) << i;
  return mask;
#endif
}

// The number of bytes up to and including the last marked one, 0 when none
// is.
inline std::size_t UpToLastMarked(const Halves& marked) {
  if (marked.high != 0) return 16 - static_cast<std::size_t>(std::countl_zero(marked.high)) / 8;
  if (marked.low != 0) return 8 - static_cast<std::size_t>(std::countl_zero(marked.low)) / 8;
  return 0;
}

}  // namespace clientdat::words

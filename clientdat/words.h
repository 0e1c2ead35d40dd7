// Tests on eight bytes of text at once, for the loops that every byte of a
// full client file passes through.
#pragma once

#include <array>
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

// A stored field of kWidth bytes as read in sixteen-byte steps, and one bit
// per byte of the field (byte 0 in bit 0) for each kind of byte a writer
// looks for.
template <std::size_t kWidth>
struct ScannedField {
  static_assert(kWidth <= 64, "a field's marks are kept in one 64-bit word");
  static constexpr std::size_t kSteps = (kWidth + 15) / 16;
  static constexpr std::uint64_t kInField =
      kWidth == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << kWidth) - 1;

  std::array<Bytes16, kSteps> steps;
  // Below 20h (zero bytes among them), 7Fh, 80h and above (negative as
  // signed), and what else the writer cannot copy as it stands.
  std::uint64_t unusual = 0;
  std::uint64_t marked = 0;  // what else the writer asked about
  std::uint64_t shown = 0;   // not a blank

  // The value's length with its trailing blanks left out.
  std::size_t length() const { return static_cast<std::size_t>(64 - std::countl_zero(shown)); }
  // Every step written whole from out on; past length() it is to be
  // written over. Pre: out has room for kSteps * 16 bytes.
  void CopyTo(char* out) const {
    for (std::size_t i = 0; i < kSteps; ++i) std::memcpy(out + 16 * i, &steps[i], 16);
  }
};

// also_unusual(step) and marked(step) compare one step's bytes. Pre: stored
// may be read up to the end of the last whole step.
template <std::size_t kWidth, typename AlsoUnusual, typename Marked>
ScannedField<kWidth> ScanField(const char* stored, AlsoUnusual also_unusual, Marked marked) {
  ScannedField<kWidth> field;
  for (std::size_t i = 0; i < field.kSteps; ++i) {
    const Bytes16 bytes = Load16(stored + 16 * i);
    field.steps[i] = bytes;
    field.unusual |=
        std::uint64_t{MaskOf((bytes < Splat(0x20)) | (bytes == Splat(0x7F)) | also_unusual(bytes))}
        << (16 * i);
    field.marked |= std::uint64_t{MaskOf(marked(bytes))} << (16 * i);
    field.shown |= std::uint64_t{MaskOf(bytes != Splat(' '))} << (16 * i);
  }
  field.unusual &= field.kInField;
  field.marked &= field.kInField;
  field.shown &= field.kInField;
  return field;
}

}  // namespace clientdat::words

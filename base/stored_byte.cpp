#include "base/stored_byte.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "base/cp437.h"

namespace base {
namespace {

// A letter without a glyph and the byte it is stored as, in four bytes.
struct Letter {
  std::uint32_t ch : 24;
  std::uint32_t code : 8;
};

// Worked out ahead from ICU's normalisation data and character names by
// scripts/stored_letters.sh, which says how. Some 1,700 letters in 7 KiB,
// found in a few hundred instructions: linked in, ICU cost every start a
// tenth of its instructions and 0.7 MiB; loaded when first needed, it would
// cost that letter 3 million instructions and 3 MiB.
constexpr Letter kLetters[] = {
#include "base/stored_letters.inc"
};

constexpr bool Sorted() {
  for (std::size_t i = 1; i < std::size(kLetters); ++i) {
    if (kLetters[i - 1].ch >= kLetters[i].ch) return false;
  }
  return true;
}
static_assert(Sorted(), "the typed letters must be in order for the binary search");

}  // namespace

std::optional<std::uint8_t> StoredByte(char32_t ch) {
  if (const auto code = UnicodeToCp437(ch)) return code;
  const auto* const end = std::end(kLetters);
  const auto* const it =
      std::lower_bound(std::begin(kLetters), end, ch,
                       [](const Letter& letter, char32_t c) { return letter.ch < c; });
  if (it == end || it->ch != ch) return std::nullopt;
  return static_cast<std::uint8_t>(it->code);
}

}  // namespace base

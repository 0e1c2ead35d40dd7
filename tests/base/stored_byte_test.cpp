// What a character typed as text is stored as: its own glyph's byte, a
// letter with fewer marks or its base letter, or nothing (refused).
#include "base/stored_byte.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

namespace base {
namespace {

struct Case {
  char32_t typed;
  std::optional<std::uint8_t> byte;
};

std::string Describe(char32_t ch) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(ch));
  return buf;
}

void Check(const std::initializer_list<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(StoredByte(c.typed), c.byte) << Describe(c.typed);
}

TEST(StoredByte, AGlyphOfTheCodePageIsItsByte) {
  Check({
      {U'é', 0x82},
      {U'Ñ', 0xA5},
      {U'ß', 0xE1},
      {U'β', 0xE1},  // β looks like ß
      {U'½', 0xAB},
      {U'╔', 0xC9},
      {U'\u00A0', 0xFF},
      // The glyphs of 01h-1Fh and 7Fh are text like any other.
      {U'☺', 0x01},
      {U'♥', 0x03},
      {U'•', 0x07},
      {U'◙', 0x0A},
      {U'♀', 0x0C},
      {U'♪', 0x0D},
      {U'¶', 0x14},
      {U'§', 0x15},
      {U'←', 0x1B},
      {U'⌂', 0x7F},
  });
}

TEST(StoredByte, ALetterWithoutAGlyphBecomesItsBaseLetter) {
  Check({
      {U'Ã', 'A'},
      {U'ő', 'o'},
      {U'Ő', 'O'},
      {U'ş', 's'},
      {U'Č', 'C'},
      {U'ž', 'z'},
      // Marks that are part of the shape: the name says the base letter.
      {U'Ł', 'L'},
      {U'ł', 'l'},
      {U'Ø', 'O'},
      {U'ø', 'o'},
      {U'Đ', 'D'},
      {U'ħ', 'h'},
      {U'ı', 'i'},
      // Only the marks the code page lacks go: ấ keeps its circumflex, ǘ
      // its diaeresis, ά is alpha.
      {U'ấ', 0x83},
      {U'ǘ', 0x81},
      {U'ά', 0xE0},
      // Compatibility forms: the fullwidth A, the long s, the mathematical
      // bold A (beyond the first 65,536 characters).
      {U'Ａ', 'A'},
      {U'ſ', 's'},
      {U'\U0001D400', 'A'},
  });
}

TEST(StoredByte, OtherCharactersAreRefused) {
  Check({
      {U'€', std::nullopt},
      {U'中', std::nullopt},
      {U'й', std::nullopt},
      {U'Œ', std::nullopt},  // a ligature: no one base letter
      {U'ɐ', std::nullopt},  // turned a
      {U'≠', std::nullopt},  // no letter: dropping its stroke would say "="
      {U'’', std::nullopt},
      {U'³', std::nullopt},
      {U'😀', std::nullopt},
      // Controls are keys, not text.
      {U'\r', std::nullopt},
      {U'\x1b', std::nullopt},
      {U'\u0085', std::nullopt},
  });
}

}  // namespace
}  // namespace base

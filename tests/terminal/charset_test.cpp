#include "terminal/charset.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using terminal::Charset;
using terminal::GlyphSet;
using terminal::LineDrawing;

const LineDrawing kXtermLines{"", "\x1b(0", "\x1b(B",
                              "``aaffggiijjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~"};
const LineDrawing kScreenLines{"\x1b(B\x1b)0", "\x0e", "\x0f",
                               "++,,--..00``aaffgghhiijjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~"};
// A set switched by colour-like sequences, of which nothing is known.
const LineDrawing kOtherLines{"", "\x1b[11m", "\x1b[10m", "q\xC4x\xB3"};

// The bytes each character goes as, and the set they need: a character of
// the locale's set as its byte, in the ordinary characters unless the
// line-drawing set draws that byte alike (blanks, capitals, digits under
// DEC's graphics, but not the bytes the entry draws lines with).
TEST(Charset, EachCharacterGoesAsItsBytesInTheSetItNeeds) {
  struct Case {
    const char* what;
    std::shared_ptr<const Charset> charset;
    std::uint8_t code;
    std::string bytes;
    GlyphSet set;
  };
  const auto latin1 = Charset::EightBit("ISO-8859-1", kXtermLines);
  const auto koi8 = Charset::EightBit("KOI8-R", kXtermLines);
  const auto ascii = Charset::Ascii(kScreenLines);
  const auto other = Charset::Ascii(kOtherLines);
  constexpr auto kEither = GlyphSet::kEither, kText = GlyphSet::kText,
                 kLines = GlyphSet::kLineDrawing;
  const Case cases[] = {
      {"UTF-8", Charset::Utf8(), 0xC4, "\xE2\x94\x80", kEither},
      {"UTF-8", Charset::Utf8(), 0x81, "\xC3\xBC", kEither},
      {"UTF-8", Charset::Utf8(), 0, " ", kEither},
      {"Latin-1", latin1, 0x81, "\xFC", kText},
      {"Latin-1", latin1, 0xC4, "q", kLines},
      {"Latin-1", latin1, 0xBA, "x", kLines},  // a double line as a single one
      {"Latin-1", latin1, ' ', " ", kEither},
      {"Latin-1", latin1, 'A', "A", kEither},
      {"Latin-1", latin1, '0', "0", kEither},
      {"Latin-1", latin1, 'q', "q", kText},
      {"Latin-1", latin1, '_', "_", kText},   // a blank in DEC's graphics
      {"Latin-1", latin1, 0xE0, "a", kText},  // alpha: the nearest ASCII
      {"KOI8-R", koi8, 0xC4, "\x80", kText},
      {"KOI8-R", koi8, 0xCD, "\xA0", kText},
      {"KOI8-R", koi8, 0xE3, "{", kLines},  // pi
      {"ASCII, screen's lines", ascii, 0xDB, "0", kLines},
      {"ASCII, screen's lines", ascii, 0x1A, "+", kLines},
      {"ASCII, screen's lines", ascii, '+', "+", kText},  // an arrow in the line-drawing set
      {"ASCII, screen's lines", ascii, 'A', "A", kEither},
      {"ASCII, screen's lines", ascii, 0x81, "u", kText},
      {"ASCII, another kind of set", other, 0xC4, "\xC4", kLines},
      {"ASCII, another kind of set", other, ' ', " ", kText},
      {"ASCII, another kind of set", other, 0xCD, "\xC4", kLines},
      {"ASCII, another kind of set", other, 0xDB, "#", kText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.what << ", code " << int{c.code});
    ASSERT_NE(c.charset, nullptr);
    EXPECT_EQ(c.charset->glyph(c.code).bytes(), c.bytes);
    EXPECT_EQ(c.charset->glyph(c.code).set, c.set);
  }
}

TEST(Charset, WithoutALineDrawingSetNothingSwitchesAndAnUnknownSetIsNone) {
  const auto latin1 = Charset::EightBit("ISO-8859-1", std::nullopt);
  ASSERT_NE(latin1, nullptr);
  EXPECT_FALSE(latin1->line_drawing());
  for (int code = 0; code < 256; ++code)
    EXPECT_EQ(latin1->glyph(static_cast<std::uint8_t>(code)).set, GlyphSet::kEither) << code;
  EXPECT_EQ(latin1->glyph(0xC9).bytes(), "+");
  EXPECT_EQ(Charset::EightBit("NO-SUCH-SET", kXtermLines), nullptr);
}

}  // namespace

#include "clientdat/text.h"

#include <gtest/gtest.h>

#include <string>

namespace clientdat {
namespace {

TEST(FieldTableTest, FieldsAreFoundByNameInAnyCase) {
  using clients::FieldId;
  EXPECT_EQ(FindField("city"), FieldId::kCity);
  EXPECT_EQ(FindField("DESCRIPTION3"), FieldId::kDescription3);
  EXPECT_EQ(FindField("ClientNumber"), FieldId::kNumber);
  EXPECT_EQ(FindField("streetaddress"), FieldId::kStreet);
  EXPECT_EQ(FindField("Cit"), std::nullopt);
  EXPECT_EQ(FindField("City "), std::nullopt);
  EXPECT_EQ(FindField(""), std::nullopt);
}

TEST(StoredTextTest, ConvertsBetweenUtf8AndCodePage437) {
  struct Case {
    std::string utf8;
    std::string stored;
  };
  const Case cases[] = {
      {"SMITH", "SMITH"},
      {"Caf\u00e9 M\u00fcller", "Caf\x82 M\x81ller"},
      {"\u263a \u2592", "\x01 \xB1"},  // glyphs of 01h and B1h
      {"", ""},
  };
  for (const Case& c : cases) {
    const Converted converted = Utf8ToStored(c.utf8);
    EXPECT_EQ(converted.problem, "") << c.utf8;
    EXPECT_EQ(converted.bytes, c.stored) << c.utf8;
    // The three added blanks stand for a field's padding and must go; blanks in front of the text
    // must stay.
    EXPECT_EQ(StoredToUtf8(c.stored + "   "), c.utf8) << c.utf8;
  }
  // Zero bytes, as read past the end of the file, show as blanks.
  EXPECT_EQ(StoredToUtf8(std::string("AB\0\0\0", 5)), "AB");
  EXPECT_EQ(StoredToUtf8("  lead"), "  lead");
}

TEST(StoredTextTest, RefusesWhatCannotBeStored) {
  struct Case {
    std::string utf8;
    int width;
    std::string problem;
  };
  // The three malformed rows are a lead byte without its continuation, an overlong slash and a
  // surrogate half (U+D800). A decoder that only combined bits would accept the last two.
  const Case cases[] = {
      {"5 \u20ac", 0, "has a character (U+20AC) that code page 437 cannot hold"},
      {"a\tb", 0, "has a control character (U+0009)"},
      {"a\nb", 0, "has a control character (U+000A)"},
      {"\xC3", 0, "is not valid UTF-8"},
      {"\xC0\xAF", 0, "is not valid UTF-8"},
      {"\xED\xA0\x80", 0, "is not valid UTF-8"},
      {"123456", 5, "is longer than 5 characters"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToStored(c.utf8, c.width).problem, c.problem) << c.utf8;
  }
  // The width counts characters, not UTF-8 bytes.
  EXPECT_EQ(Utf8ToStored("\u00fc\u00fc\u00fc\u00fc\u00fc", 5).problem, "");
}

TEST(FindTextTest, IgnoresCaseOfAsciiAndAccentedLetters) {
  EXPECT_TRUE(ContainsIgnoringCase("SMITH & SONS", "smith"));
  EXPECT_TRUE(ContainsIgnoringCase("M\x81LLER", "m\x9Aller"));  // ü and Ü
  EXPECT_TRUE(ContainsIgnoringCase("anything", ""));
  EXPECT_FALSE(ContainsIgnoringCase("SMITH", "smythe"));
  // The two bytes differ by 20h, just as A and a do, so folding case by that bit alone would
  // wrongly match them.
  EXPECT_FALSE(ContainsIgnoringCase("[", "{"));  // not letters: 5Bh and 7Bh differ
}

}  // namespace
}  // namespace clientdat

#include "base/cp437.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/utf8.h"

namespace console {
namespace {

std::string Hex(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X ", static_cast<unsigned>(static_cast<std::uint8_t>(c)));
    out += buf;
  }
  return out;
}

std::string AllBytes(unsigned first, unsigned last) {
  std::string bytes;
  for (unsigned b = first; b <= last; ++b) bytes.push_back(static_cast<char>(b));
  return bytes;
}

TEST(Cp437, ShowsEveryByteAsItsGlyph) {
  // 00h as a blank, the control glyphs, ASCII, the house, the upper half.
  EXPECT_EQ(Cp437ToUtf8(AllBytes(0x00, 0x1F)),
            " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼");
  EXPECT_EQ(Cp437ToUtf8(AllBytes(0x20, 0x7F)),
            " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"
            "`abcdefghijklmnopqrstuvwxyz{|}~⌂");
  EXPECT_EQ(Cp437ToUtf8(AllBytes(0x80, 0x9F)), "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒ");
  EXPECT_EQ(Cp437ToUtf8(AllBytes(0xA0, 0xBF)), "áíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐");
  EXPECT_EQ(Cp437ToUtf8(AllBytes(0xC0, 0xDF)), "└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀");
  EXPECT_EQ(Cp437ToUtf8(AllBytes(0xE0, 0xFF)), "αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0");
}

TEST(Cp437, EveryGlyphMapsBackToItsByte) {
  for (unsigned code = 0x01; code <= 0xFF; ++code) {
    EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<std::uint8_t>(code))), code)
        << "byte " << std::hex << code;
  }
  // 00h shares the blank with 20h, which owns it.
  EXPECT_EQ(Cp437ToUnicode(0x00), U' ');
  EXPECT_EQ(UnicodeToCp437(U' '), 0x20);
}

TEST(Cp437, ControlCharactersAndForeignGlyphsHaveNoForm) {
  for (unsigned ch = 0; ch < 0x20; ++ch) EXPECT_EQ(UnicodeToCp437(ch), std::nullopt) << ch;
  for (unsigned ch = 0x7F; ch < 0xA0; ++ch) EXPECT_EQ(UnicodeToCp437(ch), std::nullopt) << ch;
  EXPECT_EQ(UnicodeToCp437(U'€'), std::nullopt);
  EXPECT_EQ(UnicodeToCp437(U'\uFFFD'), std::nullopt);
  EXPECT_EQ(UnicodeToCp437(0x110000), std::nullopt);
  // Look-alikes typed for the Greek and mathematical glyphs.
  EXPECT_EQ(UnicodeToCp437(U'\u03B2'), 0xE1);  // beta for the sharp s
  EXPECT_EQ(UnicodeToCp437(U'\u03BC'), 0xE6);  // mu for the micro sign
  EXPECT_EQ(UnicodeToCp437(U'\u2126'), 0xEA);  // the ohm sign for Omega
}

TEST(Cp437, ConvertsUtf8TextOrRefusesIt) {
  struct Row {
    const char* text;
    std::optional<std::string> cp437;
  };
  const Row rows[] = {
      {"", ""},
      {"╔═╗║╚╝", "\xC9\xCD\xBB\xBA\xC8\xBC"},
      {"┌─┐│└┘", "\xDA\xC4\xBF\xB3\xC0\xD9"},
      {"Café ½", "Caf\x82 \xAB"},
      {"☺⌂", "\x01\x7F"},
      {"€", std::nullopt},           // no form
      {"a\nb", std::nullopt},        // a control character
      {"\xC3", std::nullopt},        // cut short
      {"\xC0\xAF", std::nullopt},    // overlong '/'
      {"\xED\xA0\x80", std::nullopt},  // a surrogate
      {"\xE9", std::nullopt},        // Latin-1, not UTF-8
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Utf8ToCp437(row.text), row.cp437) << Hex(row.text);
  }
}

TEST(Cp437, Utf8EncodesAndDecodesAtEveryLengthBoundary) {
  struct Row {
    char32_t ch;
    const char* utf8;
  };
  const Row rows[] = {
      {0x7F, "\x7F"},          {0x80, "\xC2\x80"},         {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"}, {0xFFFF, "\xEF\xBF\xBF"},   {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Row& row : rows) {
    std::string out;
    AppendUtf8(out, row.ch);
    EXPECT_EQ(out, row.utf8) << Hex(row.utf8);
    const utf8::Step step = utf8::Decode(out);
    EXPECT_EQ(step.status, utf8::Status::kChar) << Hex(row.utf8);
    EXPECT_EQ(step.ch, row.ch);
    EXPECT_EQ(step.length, out.size());
    // Every proper prefix is incomplete, not invalid.
    for (std::size_t n = 1; n < out.size(); ++n) {
      EXPECT_EQ(utf8::Decode(out.substr(0, n)).status, utf8::Status::kIncomplete)
          << Hex(out.substr(0, n));
    }
  }
  // Not characters: written as the replacement character.
  std::string out;
  AppendUtf8(out, 0xD800);
  AppendUtf8(out, 0x110000);
  EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Cp437, Utf8DecodingRejectsIllFormedBytesAtOnce) {
  // Each is invalid as soon as the offending byte is seen, so that a reader
  // never waits for more.
  const char* const rows[] = {
      "\x80", "\xBF", "\xC0\x80", "\xC1\xBF", "\xE0\x9F", "\xED\xA0", "\xF0\x8F",
      "\xF4\x90", "\xF5", "\xFF", "\xC3\x28", "\xE2\x82\x28",
  };
  for (const char* bytes : rows) {
    const utf8::Step step = utf8::Decode(bytes);
    EXPECT_EQ(step.status, utf8::Status::kInvalid) << Hex(bytes);
    EXPECT_EQ(step.length, 1u) << Hex(bytes);
  }
}

}  // namespace
}  // namespace console

#include "base/cp437.h"

#include <iconv.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/utf8.h"

namespace base {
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

// The C library's own CP437 table, as UTF-8: an account of the code page
// written independently of this program's.
std::string SystemCp437ToUtf8(std::string bytes) {
  const iconv_t cd = ::iconv_open("UTF-8", "CP437");
  if (cd == reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1)))
    return "(no CP437 conversion)";
  std::string out(bytes.size() * 4, '\0');
  char* in = bytes.data();
  char* to = out.data();
  std::size_t in_left = bytes.size(), out_left = out.size();
  const std::size_t done = ::iconv(cd, &in, &in_left, &to, &out_left);
  ::iconv_close(cd);
  if (done == static_cast<std::size_t>(-1)) return "(conversion failed)";
  out.resize(out.size() - out_left);
  return out;
}

TEST(Cp437, ShowsEveryByteAsItsGlyph) {
  // ASCII and the upper half as the code page has them.
  EXPECT_EQ(Cp437ToUtf8(AllBytes(0x20, 0x7E)), AllBytes(0x20, 0x7E));
  EXPECT_EQ(Cp437ToUtf8(AllBytes(0x80, 0xFF)), SystemCp437ToUtf8(AllBytes(0x80, 0xFF)));
  // Where the C library has control codes, the PC's screen has glyphs: 00h
  // is drawn blank, 7Fh as the house, the rest as their pictures.
  EXPECT_EQ(Cp437ToUtf8(std::string(1, '\0')), " ");
  EXPECT_EQ(Cp437ToUtf8("\x7F"), "⌂");
  EXPECT_EQ(Cp437ToUtf8("\x01\x03\x07\x0C\x0D\x1A\x1E"), "☺♥•♀♪→▲");
  for (unsigned code = 0x01; code < 0x20; ++code) {
    const char32_t glyph = Cp437ToUnicode(static_cast<std::uint8_t>(code));
    EXPECT_GE(glyph, 0xA0u) << "byte " << code << " is shown as a control";
  }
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

// Refused, or for the screen with '?' in each place that has no form.
TEST(Cp437, ConvertsUtf8TextOrRefusesIt) {
  struct Row {
    const char* text;
    std::optional<std::string> cp437;
    std::string shown;
  };
  const Row rows[] = {
      {"", "", ""},
      {"╔═╗║╚╝", "\xC9\xCD\xBB\xBA\xC8\xBC", "\xC9\xCD\xBB\xBA\xC8\xBC"},
      {"┌─┐│└┘", "\xDA\xC4\xBF\xB3\xC0\xD9", "\xDA\xC4\xBF\xB3\xC0\xD9"},
      {"Café ½", "Caf\x82 \xAB", "Caf\x82 \xAB"},
      {"☺⌂", "\x01\x7F", "\x01\x7F"},
      {"€", std::nullopt, "?"},                 // no form
      {"a\nb", std::nullopt, "a?b"},            // a control character
      {"\xC3", std::nullopt, "?"},              // cut short
      {"\xC0\xAF", std::nullopt, "??"},         // overlong '/'
      {"\xED\xA0\x80z", std::nullopt, "???z"},  // a surrogate
      {"\xE9t\xE9", std::nullopt, "?t?"},       // Latin-1, not UTF-8
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Utf8ToCp437(row.text), row.cp437) << Hex(row.text);
    EXPECT_EQ(Utf8ToCp437Shown(row.text), row.shown) << Hex(row.text);
  }
}

TEST(Cp437, Utf8EncodesAndDecodesAtEveryLengthBoundary) {
  struct Row {
    char32_t ch;
    const char* utf8;
  };
  const Row rows[] = {
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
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
      "\x80",     "\xBF",     "\xC0\x80", "\xC1\xBF", "\xE0\x9F", "\xED\xA0",
      "\xF0\x8F", "\xF4\x90", "\xF5",     "\xFF",     "\xC3\x28", "\xE2\x82\x28",
  };
  for (const char* bytes : rows) {
    const utf8::Step step = utf8::Decode(bytes);
    EXPECT_EQ(step.status, utf8::Status::kInvalid) << Hex(bytes);
    EXPECT_EQ(step.length, 1u) << Hex(bytes);
  }
}

}  // namespace
}  // namespace base

// Code page 437, the character set of the screen and the data files, and
// its Unicode glyphs, 00h-1Fh and 7Fh included (00h shows as a blank).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// The glyph of a code page 437 byte.
char32_t Cp437ToUnicode(std::uint8_t code);
// The code page 437 byte showing this character, if any. Control
// characters have no form (the glyphs of 01h-1Fh and 7Fh do).
std::optional<std::uint8_t> UnicodeToCp437(char32_t ch);
// Appends the UTF-8 encoding of ch.
void AppendUtf8(std::string& out, char32_t ch);
// Code page 437 bytes to UTF-8 text.
std::string Cp437ToUtf8(std::string_view bytes);
// UTF-8 text to code page 437; nullopt when a character has no form or the
// text is not valid UTF-8.
std::optional<std::string> Utf8ToCp437(std::string_view text);
// UTF-8 text as the screen can show it, for words that come from elsewhere
// (a command's message): each character without a form, each control and
// each byte that is not UTF-8 as '?'.
std::string Utf8ToCp437Shown(std::string_view text);

}  // namespace base

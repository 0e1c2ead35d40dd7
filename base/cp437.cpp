#include "base/cp437.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "base/utf8.h"

namespace base {
namespace {

// The glyph of every code page 437 byte, as the PC's character generator
// draws it. 00h is drawn blank, so it is shown as U+0020.
// clang-format off
constexpr std::array<char32_t, 256> kGlyphs = {
    // 00h-1Fh: the glyphs of the control codes.
    U' ', U'☺', U'☻', U'♥', U'♦', U'♣', U'♠', U'•', U'◘', U'○', U'◙', U'♂', U'♀', U'♪', U'♫', U'☼',
    U'►', U'◄', U'↕', U'‼', U'¶', U'§', U'▬', U'↨', U'↑', U'↓', U'→', U'←', U'∟', U'↔', U'▲', U'▼',
    // 20h-7Fh: ASCII, with the house at 7Fh.
    U' ', U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
    U'@', U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
    U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',
    U'`', U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w', U'x', U'y', U'z', U'{', U'|', U'}', U'~', U'⌂',
    // 80h-AFh: accented letters, currency, punctuation.
    U'Ç', U'ü', U'é', U'â', U'ä', U'à', U'å', U'ç', U'ê', U'ë', U'è', U'ï', U'î', U'ì', U'Ä', U'Å',
    U'É', U'æ', U'Æ', U'ô', U'ö', U'ò', U'û', U'ù', U'ÿ', U'Ö', U'Ü', U'¢', U'£', U'¥', U'₧', U'ƒ',
    U'á', U'í', U'ó', U'ú', U'ñ', U'Ñ', U'ª', U'º', U'¿', U'⌐', U'¬', U'½', U'¼', U'¡', U'«', U'»',
    // B0h-DFh: shades, box drawing, blocks.
    U'░', U'▒', U'▓', U'│', U'┤', U'╡', U'╢', U'╖', U'╕', U'╣', U'║', U'╗', U'╝', U'╜', U'╛', U'┐',
    U'└', U'┴', U'┬', U'├', U'─', U'┼', U'╞', U'╟', U'╚', U'╔', U'╩', U'╦', U'╠', U'═', U'╬', U'╧',
    U'╨', U'╤', U'╥', U'╙', U'╘', U'╒', U'╓', U'╫', U'╪', U'┘', U'┌', U'█', U'▄', U'▌', U'▐', U'▀',
    // E0h-FFh: Greek and mathematics; FFh is the no-break space.
    U'α', U'ß', U'Γ', U'π', U'Σ', U'σ', U'µ', U'τ', U'Φ', U'Θ', U'Ω', U'δ', U'∞', U'φ', U'ε', U'∩',
    U'≡', U'±', U'≥', U'≤', U'⌠', U'⌡', U'÷', U'≈', U'°', U'∙', U'·', U'√', U'ⁿ', U'²', U'■', U'\u00A0',
};
// clang-format on

struct Form {
  char32_t ch;
  std::uint8_t code;
};

// Look-alikes that text typed or pasted in Unicode often uses for the same
// glyph: Greek beta for the sharp s, Greek mu for the micro sign, the ohm,
// n-ary sum and element-of signs for Omega, Sigma and epsilon.
constexpr std::array<Form, 5> kAliases = {{
    {U'\u03B2', 0xE1},
    {U'\u03BC', 0xE6},
    {U'\u2126', 0xEA},
    {U'\u2211', 0xE4},
    {U'\u2208', 0xEE},
}};

// Every non-ASCII glyph (01h-1Fh, 7Fh, 80h-FFh) and alias, sorted by
// character for a binary search. 00h is left out: its blank belongs to 20h.
constexpr std::size_t kFormCount = 31 + 1 + 128 + kAliases.size();
constexpr std::array<Form, kFormCount> kForms = [] {
  std::array<Form, kFormCount> forms{};
  std::size_t n = 0;
  for (unsigned code = 0x01; code <= 0xFF; ++code) {
    if (code >= 0x20 && code < 0x7F) continue;
    forms[n++] = {kGlyphs[code], static_cast<std::uint8_t>(code)};
  }
  for (const Form& alias : kAliases) forms[n++] = alias;
  std::sort(forms.begin(), forms.end(), [](const Form& a, const Form& b) { return a.ch < b.ch; });
  return forms;
}();

constexpr bool AllDistinct() {
  for (std::size_t i = 1; i < kForms.size(); ++i) {
    if (kForms[i - 1].ch == kForms[i].ch) return false;
  }
  return true;
}
static_assert(AllDistinct(), "two code page 437 bytes claim the same character");

}  // namespace

char32_t Cp437ToUnicode(std::uint8_t code) { return kGlyphs[code]; }

std::optional<std::uint8_t> UnicodeToCp437(char32_t ch) {
  if (ch >= 0x20 && ch < 0x7F) return static_cast<std::uint8_t>(ch);
  const auto* it = std::lower_bound(kForms.begin(), kForms.end(), ch,
                                    [](const Form& form, char32_t c) { return form.ch < c; });
  if (it == kForms.end() || it->ch != ch) return std::nullopt;
  return it->code;
}

void AppendUtf8(std::string& out, char32_t ch) {
  // Not a character (a surrogate or beyond U+10FFFF): the replacement
  // character, so that the output is always valid UTF-8.
  if ((ch >= 0xD800 && ch <= 0xDFFF) || ch > 0x10FFFF) ch = 0xFFFD;
  const auto put = [&](unsigned value) { out.push_back(static_cast<char>(value)); };
  if (ch < 0x80) {
    put(ch);
  } else if (ch < 0x800) {
    put(0xC0 | (ch >> 6));
    put(0x80 | (ch & 0x3F));
  } else if (ch < 0x10000) {
    put(0xE0 | (ch >> 12));
    put(0x80 | ((ch >> 6) & 0x3F));
    put(0x80 | (ch & 0x3F));
  } else {
    put(0xF0 | (ch >> 18));
    put(0x80 | ((ch >> 12) & 0x3F));
    put(0x80 | ((ch >> 6) & 0x3F));
    put(0x80 | (ch & 0x3F));
  }
}

std::string Cp437ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char byte : bytes) AppendUtf8(out, Cp437ToUnicode(static_cast<std::uint8_t>(byte)));
  return out;
}

std::optional<std::string> Utf8ToCp437(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const utf8::Step step = utf8::Decode(text);
    if (step.status != utf8::Status::kChar) return std::nullopt;
    const std::optional<std::uint8_t> code = UnicodeToCp437(step.ch);
    if (!code) return std::nullopt;
    out.push_back(static_cast<char>(*code));
    text.remove_prefix(step.length);
  }
  return out;
}

std::string Utf8ToCp437Shown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const utf8::Step step = utf8::Decode(text);
    const std::optional<std::uint8_t> code =
        step.status == utf8::Status::kChar ? UnicodeToCp437(step.ch) : std::nullopt;
    out.push_back(code ? static_cast<char>(*code) : '?');
    text.remove_prefix(step.status == utf8::Status::kChar ? step.length : 1);
  }
  return out;
}

}  // namespace base

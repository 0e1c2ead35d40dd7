/*
 * Converts client fields between their stored form, code page 437 bytes, and UTF-8, and does the
 * caseless matching for field names and stored text. Field names fold ASCII letters alone, while
 * ContainsIgnoringCase also folds the accented pairs of the code page. Utf8ToStored decodes one
 * character at a time, refuses what cannot be stored and checks the width last. Its problems are
 * phrases without a subject, such as "is not valid UTF-8", for the caller to complete.
 */
#include "darodu/clientdat_fields.h"

#include <algorithm>
#include <cstdio>

#include "base/cp437.h"

namespace clientdat {
namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

// The code page 437 letters whose other case is also in the code page, as
// (lower, upper).
constexpr std::pair<std::uint8_t, std::uint8_t> kAccentedPairs[] = {
    {0x87, 0x80},  // c cedilla
    {0x81, 0x9A},  // u diaeresis
    {0x82, 0x90},  // e acute
    {0x84, 0x8E},  // a diaeresis
    {0x86, 0x8F},  // a ring
    {0x91, 0x92},  // ae
    {0x94, 0x99},  // o diaeresis
    {0xA4, 0xA5},  // n tilde
};

// Maps capitals to small letters, so 0x90 and 0x82 both give 0x82; a code outside the pairs and A
// to Z comes back unchanged.
std::uint8_t FoldCase(std::uint8_t code) {
  if (code >= 'A' && code <= 'Z') return static_cast<std::uint8_t>(code - 'A' + 'a');
  for (auto [lower, upper] : kAccentedPairs) {
    if (code == upper) return lower;
  }
  return code;
}

std::string CodePoint(char32_t ch) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(ch));
  return buffer;
}

// Decodes one UTF-8 sequence at text[pos], advancing pos; nullopt for a
// malformed, overlong or surrogate sequence.
std::optional<char32_t> DecodeUtf8(std::string_view text, std::size_t& pos) {
  // Needs pos < text.size(). On failure pos stays where it was.
  const auto lead = static_cast<std::uint8_t>(text[pos]);
  int length = 0;
  char32_t ch = 0;
  // The smallest value that needs this length. C0 80 decodes to 0, below 0x80, and is refused as
  // overlong.
  char32_t least = 0;
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    ch = lead & 0x1Fu;
    least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    ch = lead & 0x0Fu;
    least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    ch = lead & 0x07u;
    least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - pos < static_cast<std::size_t>(length)) return std::nullopt;
  for (int i = 1; i < length; ++i) {
    const auto next = static_cast<std::uint8_t>(text[pos + static_cast<std::size_t>(i)]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    // Each following byte adds six bits: C3 A9 starts as 0x03, then (0x03 << 6) | 0x29 gives
    // U+00E9.
    ch = (ch << 6) | (next & 0x3F);
  }
  if (ch < least || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return std::nullopt;
  pos += static_cast<std::size_t>(length);
  return ch;
}

}  // namespace

std::optional<std::size_t> FindField(std::string_view name) {
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (EqualIgnoringAsciiCase(kFields[i].name, name)) return i;
  }
  return std::nullopt;
}

std::string StoredToUtf8(std::string_view stored) {
  std::string bytes(stored);
  // NUL bytes become blanks before the trim, so that padding of either kind is treated alike.
  std::replace(bytes.begin(), bytes.end(), '\0', ' ');
  return console::Cp437ToUtf8(clients::TrimRight(bytes));
}

Converted Utf8ToStored(std::string_view text, int width) {
  Converted result;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::optional<char32_t> ch = DecodeUtf8(text, pos);
    if (!ch) return {{}, "is not valid UTF-8"};
    // This tests code points, not stored bytes: U+0080 is refused, yet U+00C7 passes and is stored
    // as byte 0x80.
    if (*ch < 0x20 || *ch == 0x7F || (*ch >= 0x80 && *ch < 0xA0)) {
      return {{}, "has a control character (" + CodePoint(*ch) + ")"};
    }
    const std::optional<std::uint8_t> code = console::UnicodeToCp437(*ch);
    if (!code) {
      return {{}, "has a character (" + CodePoint(*ch) + ") that code page 437 cannot hold"};
    }
    result.bytes += static_cast<char>(*code);
  }
  // Counts stored bytes, one per character, so U+00E9 counts once despite its two UTF-8 bytes. A
  // width of 0 or less sets no limit.
  if (width > 0 && result.bytes.size() > static_cast<std::size_t>(width)) {
    return {{}, "is longer than " + std::to_string(width) + " characters"};
  }
  return result;
}

bool ContainsIgnoringCase(std::string_view haystack, std::string_view needle) {
  auto same = [](char a, char b) {
    return FoldCase(static_cast<std::uint8_t>(a)) == FoldCase(static_cast<std::uint8_t>(b));
  };
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(), same) !=
         haystack.end();
}

}  // namespace clientdat

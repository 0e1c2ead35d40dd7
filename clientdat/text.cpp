#include "clientdat/text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

#include "base/cp437.h"
#include "base/utf8.h"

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

// Each code page 437 byte folded to its lower case.
constexpr std::array<std::uint8_t, 256> kFolded = [] {
  std::array<std::uint8_t, 256> folded{};
  for (std::size_t code = 0; code < folded.size(); ++code) {
    folded[code] = static_cast<std::uint8_t>(code);
  }
  for (std::size_t code = 'A'; code <= 'Z'; ++code) {
    folded[code] = static_cast<std::uint8_t>(code - 'A' + 'a');
  }
  for (auto [lower, upper] : kAccentedPairs) folded[upper] = lower;
  return folded;
}();

// The UTF-8 form of every code page 437 byte, zero bytes shown as blanks.
struct Utf8Forms {
  std::array<std::array<char, 4>, 256> bytes{};
  std::array<std::uint8_t, 256> length{};
};

const Utf8Forms& Forms() {
  static const Utf8Forms forms = [] {
    Utf8Forms made;
    for (std::size_t code = 0; code < 256; ++code) {
      std::string utf8;
      console::AppendUtf8(utf8, code == 0 ? U' ' : console::Cp437ToUnicode(static_cast<std::uint8_t>(code)));
      std::copy(utf8.begin(), utf8.end(), made.bytes[code].begin());
      made.length[code] = static_cast<std::uint8_t>(utf8.size());
    }
    return made;
  }();
  return forms;
}

constexpr std::string_view kBlankOrZero{" \0", 2};

std::string CodePoint(char32_t ch) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(ch));
  return buffer;
}

}  // namespace

std::optional<std::size_t> FindField(std::string_view name) {
  for (std::size_t i = 0; i < clients::kClientFields.size(); ++i) {
    if (EqualIgnoringAsciiCase(clients::kClientFields[i].name, name)) return i;
  }
  return std::nullopt;
}

bool ShowsAsNothing(std::string_view stored) {
  return stored.find_first_not_of(kBlankOrZero) == std::string_view::npos;
}

void AppendStoredAsUtf8(std::string& out, std::string_view stored) {
  const std::size_t last = stored.find_last_not_of(kBlankOrZero);
  if (last == std::string_view::npos) return;
  const Utf8Forms& forms = Forms();
  for (const char byte : stored.substr(0, last + 1)) {
    const auto code = static_cast<std::uint8_t>(byte);
    out.append(forms.bytes[code].data(), forms.length[code]);
  }
}

std::string StoredToUtf8(std::string_view stored) {
  std::string text;
  AppendStoredAsUtf8(text, stored);
  return text;
}

Converted Utf8ToStored(std::string_view text, int width) {
  Converted result;
  for (std::size_t pos = 0; pos < text.size();) {
    const console::utf8::Step step = console::utf8::Decode(text.substr(pos));
    if (step.status != console::utf8::Status::kChar) return {{}, "is not valid UTF-8"};
    const char32_t ch = step.ch;
    pos += step.length;
    if (ch < 0x20 || ch == 0x7F || (ch >= 0x80 && ch < 0xA0)) {
      return {{}, "has a control character (" + CodePoint(ch) + ")"};
    }
    const std::optional<std::uint8_t> code = console::UnicodeToCp437(ch);
    if (!code) {
      return {{}, "has a character (" + CodePoint(ch) + ") that code page 437 cannot hold"};
    }
    result.bytes += static_cast<char>(*code);
  }
  if (width > 0 && result.bytes.size() > static_cast<std::size_t>(width)) {
    return {{}, "is longer than " + std::to_string(width) + " characters"};
  }
  return result;
}

bool ContainsIgnoringCase(std::string_view haystack, std::string_view needle) {
  auto same = [](char a, char b) {
    return kFolded[static_cast<std::uint8_t>(a)] == kFolded[static_cast<std::uint8_t>(b)];
  };
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(), same) !=
         haystack.end();
}

}  // namespace clientdat

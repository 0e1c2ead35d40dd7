#include "clientdat/text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/cp437.h"
#include "base/utf8.h"
#include "clientdat/words.h"

namespace clientdat {
namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiLower(x) == AsciiLower(y);
         });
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
      base::AppendUtf8(utf8,
                       code == 0 ? U' ' : base::Cp437ToUnicode(static_cast<std::uint8_t>(code)));
      std::copy(utf8.begin(), utf8.end(), made.bytes[code].begin());
      made.length[code] = static_cast<std::uint8_t>(utf8.size());
    }
    return made;
  }();
  return forms;
}

std::string CodePoint(char32_t ch) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(ch));
  return buffer;
}

}  // namespace

std::optional<clients::FieldId> FindField(std::string_view name) {
  for (const clients::ClientField& field : clients::kClientFields) {
    if (EqualIgnoringAsciiCase(field.name, name)) return field.id;
  }
  return std::nullopt;
}

bool ShowsAsNothing(std::string_view stored) {
  return std::all_of(stored.begin(), stored.end(), [](char c) { return c == ' ' || c == '\0'; });
}

char* WriteStoredAsUtf8(std::string_view stored, char* out) {
  // A word at a time where the bytes allow it: this runs for every field
  // of every client an export writes. Words are read only inside stored.
  const char* const begin = stored.data();
  const std::size_t width = stored.size();

  // The length without the trailing blanks and zero bytes.
  std::size_t length = width;
  for (;;) {
    if (length >= 8) {
      const std::uint64_t kept = words::NeitherBlankNorZero(words::Load(begin + length - 8));
      if (kept == 0) {
        length -= 8;
        continue;
      }
      length = length - 8 + static_cast<std::size_t>(63 - std::countl_zero(kept)) / 8 + 1;
      break;
    }
    while (length > 0 && (begin[length - 1] == ' ' || begin[length - 1] == '\0')) --length;
    break;
  }

  const Utf8Forms& forms = Forms();
  for (std::size_t i = 0; i < length;) {
    if (i + 8 <= width) {
      const std::size_t take = std::min<std::size_t>(8, length - i);
      const std::uint64_t word = words::Load(begin + i);
      if (words::AllPrintableAscii(words::FirstBytes(word, take, 'A'))) {
        std::memcpy(out, &word, 8);
        out += take;
        i += take;
        continue;
      }
    }
    const auto code = static_cast<std::uint8_t>(begin[i++]);
    if (code >= 0x20 && code < 0x7F) {
      *out++ = static_cast<char>(code);
    } else {
      const auto& form = forms.bytes[code];
      for (std::uint8_t k = 0; k < forms.length[code]; ++k) *out++ = form[k];
    }
  }
  return out;
}

namespace {

// WriteStoredAsUtf8 for a field of a width known when compiling, sixteen
// bytes at a time: the loop is unrolled, and each step is a handful of
// vector operations while the bytes are printable ASCII, as nearly all are.
// Every step is written out whole; the end is then set back to just after
// the last byte that is neither a blank nor a zero byte.
template <std::size_t kWidth>
char* WriteFixedAsUtf8(const char* begin, char* out) {
  using words::Splat;
  char* end = out;
#pragma GCC unroll 8
  for (std::size_t i = 0; i < kWidth; i += 16) {
    const std::size_t take = std::min<std::size_t>(16, kWidth - i);
    const words::Bytes16 bytes = words::Load16(begin + i);
    // Below 20h, 7Fh, and (negative as signed) 80h and above.
    const words::Halves unusual =
        words::HalvesOf((bytes < Splat(0x20)) | (bytes == Splat(0x7F)), take);
    if ((unusual.low | unusual.high) == 0) [[likely]] {
      std::memcpy(out, &bytes, 16);
      const std::size_t used = words::UpToLastMarked(words::HalvesOf(bytes != Splat(' '), take));
      end = used != 0 ? out + used : end;
      out += take;
      continue;
    }
    for (std::size_t k = i; k < i + take; ++k) {
      const auto code = static_cast<std::uint8_t>(begin[k]);
      if (code == ' ' || code == 0) {
        *out++ = ' ';
        continue;
      }
      if (code > ' ' && code < 0x7F) {
        *out++ = static_cast<char>(code);
      } else {
        const Utf8Forms& forms = Forms();
        const auto& form = forms.bytes[code];
        for (std::uint8_t b = 0; b < forms.length[code]; ++b) *out++ = form[b];
      }
      end = out;
    }
  }
  return end;
}

using FieldWriter = char* (*)(const char*, char*);

template <std::size_t... kField>
constexpr std::array<FieldWriter, sizeof...(kField)> FieldWriters(std::index_sequence<kField...>) {
  return {&WriteFixedAsUtf8<clients::kClientFields[kField].width>...};
}

constexpr auto kFieldWriters =
    FieldWriters(std::make_index_sequence<clients::kClientFields.size()>());

}  // namespace

char* WriteFieldAsUtf8(clients::StoredRecord record, clients::FieldId field, char* out) {
  return kFieldWriters[clients::Index(field)](clients::StoredText(record, field).data(), out);
}

void AppendStoredAsUtf8(std::string& out, std::string_view stored) {
  const std::size_t at = out.size();
  out.resize(at + kMaxUtf8PerByte * stored.size() + kWriteSlack);
  char* const end = WriteStoredAsUtf8(stored, out.data() + at);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

std::string StoredToUtf8(std::string_view stored) {
  std::string text;
  AppendStoredAsUtf8(text, stored);
  return text;
}

Converted Utf8ToStored(std::string_view text, int width) {
  Converted result;
  for (std::size_t pos = 0; pos < text.size();) {
    const base::utf8::Step step = base::utf8::Decode(text.substr(pos));
    if (step.status != base::utf8::Status::kChar) return {{}, "is not valid UTF-8"};
    const char32_t ch = step.ch;
    pos += step.length;
    if (ch < 0x20 || ch == 0x7F || (ch >= 0x80 && ch < 0xA0)) {
      return {{}, "has a control character (" + CodePoint(ch) + ")"};
    }
    const std::optional<std::uint8_t> code = base::UnicodeToCp437(ch);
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

CaseFreeSearch::CaseFreeSearch(std::string_view needle) {
  for (const char c : needle) folded_ += static_cast<char>(kFolded[static_cast<std::uint8_t>(c)]);
  if (folded_.empty()) return;
  first_ = first_other_ = folded_.front();
  for (std::size_t code = 0; code < kFolded.size(); ++code) {
    if (kFolded[code] == static_cast<std::uint8_t>(first_) &&
        code != static_cast<std::uint8_t>(first_)) {
      first_other_ = static_cast<char>(code);
    }
  }
}

bool CaseFreeSearch::In(std::string_view haystack) const {
  const std::size_t n = folded_.size();
  if (n == 0) return true;
  if (n > haystack.size()) return false;
  const auto folded = [](char c) {
    return static_cast<char>(kFolded[static_cast<std::uint8_t>(c)]);
  };
  const std::size_t last = haystack.size() - n;  // the last place a match may start
  for (std::size_t i = 0; i <= last;) {
    // Eight places at a time where the first byte is in neither case.
    if (i + 7 <= last) {
      const std::uint64_t word = words::Load(haystack.data() + i);
      if (!words::HasByte(word, static_cast<std::uint8_t>(first_)) &&
          !words::HasByte(word, static_cast<std::uint8_t>(first_other_))) {
        i += 8;
        continue;
      }
    }
    if (folded(haystack[i]) == first_) {
      std::size_t j = 1;
      while (j < n && folded(haystack[i + j]) == folded_[j]) ++j;
      if (j == n) return true;
    }
    ++i;
  }
  return false;
}

bool CaseFreeSearch::InStored(std::string_view stored) const {
  using words::Splat;
  const std::size_t n = folded_.size();
  if (n == 0) return true;
  if (n > stored.size()) return false;
  const auto folded = [](char c) {
    return static_cast<char>(kFolded[static_cast<std::uint8_t>(c)]);
  };
  const std::size_t last = stored.size() - n;  // the last place a match may start
  for (std::size_t i = 0; i <= last; i += 16) {
    const words::Bytes16 bytes = words::Load16(stored.data() + i);
    words::Halves starts =
        words::HalvesOf((bytes == Splat(static_cast<std::int8_t>(first_))) |
                            (bytes == Splat(static_cast<std::int8_t>(first_other_))),
                        std::min<std::size_t>(16, last - i + 1));
    while ((starts.low | starts.high) != 0) {
      std::size_t at = i;
      if (starts.low != 0) {
        const auto lane = static_cast<unsigned>(std::countr_zero(starts.low)) / 8;
        starts.low &= ~(std::uint64_t{0xFF} << (8 * lane));
        at += lane;
      } else {
        const auto lane = static_cast<unsigned>(std::countr_zero(starts.high)) / 8;
        starts.high &= ~(std::uint64_t{0xFF} << (8 * lane));
        at += 8 + lane;
      }
      std::size_t j = 1;
      while (j < n && folded(stored[at + j]) == folded_[j]) ++j;
      // A match in the trailing blanks is none: the text searched is the
      // trimmed one.
      if (j == n && at + n <= clients::TrimRight(stored).size()) return true;
    }
  }
  return false;
}

bool ContainsIgnoringCase(std::string_view haystack, std::string_view needle) {
  return CaseFreeSearch(needle).In(haystack);
}

}  // namespace clientdat

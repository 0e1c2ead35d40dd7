#include "console/typed_text.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <string_view>

#include "base/cp437.h"

namespace console {
namespace {

// A code page 437 byte for c when c is a letter that has one.
std::optional<std::uint8_t> LetterByte(UChar32 c) {
  if (!u_isalpha(c)) return std::nullopt;
  return base::UnicodeToCp437(static_cast<char32_t>(c));
}

// The compatibility decomposition (Ａ is A, ấ is a with circumflex and
// acute), composed again with its last marks dropped one by one, until the
// letter it gives has a glyph: ấ gives â before a.
std::optional<std::uint8_t> WithFewerMarks(UChar32 ch) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* decompose = icu::Normalizer2::getNFKDInstance(status);
  const icu::Normalizer2* compose = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::nullopt;
  icu::UnicodeString text = decompose->normalize(icu::UnicodeString(ch), status);
  while (U_SUCCESS(status) && !text.isEmpty()) {
    const icu::UnicodeString composed = compose->normalize(text, status);
    if (U_SUCCESS(status) && composed.countChar32() == 1) {
      if (const auto code = LetterByte(composed.char32At(0))) return code;
    }
    const int32_t last = text.moveIndex32(text.length(), -1);
    if ((U_GET_GC_MASK(text.char32At(last)) & U_GC_M_MASK) == 0) break;
    text.truncate(last);
  }
  return std::nullopt;
}

// Letters whose marks are part of their shape (a stroke, a missing dot)
// have no decomposition; their Unicode name says their base letter:
// "LATIN CAPITAL LETTER L WITH STROKE", "LATIN SMALL LETTER DOTLESS I".
std::optional<std::uint8_t> BaseLetterByName(UChar32 ch) {
  std::array<char, 128> buffer{};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = u_charName(ch, U_UNICODE_CHAR_NAME, buffer.data(),
                                    static_cast<int32_t>(buffer.size()), &status);
  if (U_FAILURE(status) || length <= 0) return std::nullopt;
  const std::string_view name(buffer.data(), static_cast<std::size_t>(length));
  for (const bool small : {false, true}) {
    std::string_view rest = name;
    const std::string_view prefix = small ? "LATIN SMALL LETTER " : "LATIN CAPITAL LETTER ";
    if (!rest.starts_with(prefix)) continue;
    rest.remove_prefix(prefix.size());
    if (rest.starts_with("DOTLESS ")) rest.remove_prefix(8);
    const bool one_letter = rest.size() == 1 || (rest.size() > 1 && rest[1] == ' ');
    if (!one_letter || rest[0] < 'A' || rest[0] > 'Z') return std::nullopt;
    return static_cast<std::uint8_t>(small ? rest[0] - 'A' + 'a' : rest[0]);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint8_t> TypedByte(char32_t ch) {
  if (const auto code = base::UnicodeToCp437(ch)) return code;
  const auto c = static_cast<UChar32>(ch);
  if (!u_isalpha(c)) return std::nullopt;
  if (const auto code = WithFewerMarks(c)) return code;
  return BaseLetterByName(c);
}

}  // namespace console

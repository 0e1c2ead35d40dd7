// One step of strict UTF-8 decoding: the program's only UTF-8 decoder, used
// by the code page 437 text conversions, the terminal input decoder,
// clientdat's texts and the tests' terminal model.
//
// Strict means the well-formed byte sequences of Unicode only: no overlong
// forms ("\xC0\xAF" is not '/'), no surrogates (ED A0..BF), nothing above
// U+10FFFF (F4 90.. and F5..FF). An ill-formed sequence is reported after
// its first byte, so that a caller dropping that byte resynchronises at the
// next one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace base::utf8 {

enum class Status {
  kChar,        // a whole character: ch, length bytes
  kIncomplete,  // the bytes so far begin a character; more are needed
  kInvalid,     // the first byte starts no character that these bytes allow
};

struct Step {
  Status status = Status::kInvalid;
  char32_t ch = 0;
  std::size_t length = 0;
};

// Pre: !bytes.empty().
inline Step Decode(std::string_view bytes) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return {Status::kChar, lead, 1};

  std::size_t length = 0;
  char32_t ch = 0;
  // The allowed range of the second byte; later ones are always 80..BF.
  std::uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    ch = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    ch = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
    if (lead == 0xED) high = 0x9F;  // surrogates D800..DFFF
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    ch = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;   // overlong below U+10000
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return {Status::kInvalid, 0, 1};
  }

  for (std::size_t i = 1; i < length; ++i) {
    if (i >= bytes.size()) return {Status::kIncomplete, 0, 0};
    const std::uint8_t b = byte(i);
    const std::uint8_t lo = i == 1 ? low : 0x80;
    const std::uint8_t hi = i == 1 ? high : 0xBF;
    if (b < lo || b > hi) return {Status::kInvalid, 0, 1};
    ch = (ch << 6) | (b & 0x3Fu);
  }
  return {Status::kChar, ch, length};
}

}  // namespace base::utf8

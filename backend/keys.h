// Key codes as the PC keyboard queue holds them: an ordinary key is its
// character code; an extended key is character code 0 with the key's scan
// code (KeyEvent in backend.h carries both).
#pragma once

#include <cstdint>

namespace backend::keys {

// Ordinary keys with a meaning of their own.
inline constexpr std::uint8_t kBackspace = 8;
inline constexpr std::uint8_t kTab = 9;
inline constexpr std::uint8_t kEnter = 13;
inline constexpr std::uint8_t kEsc = 27;
inline constexpr std::uint8_t kRubout = 127;  // what most terminals send for Backspace

// Scan codes of the extended keys.
inline constexpr std::uint8_t kF1 = 59;  // F1 to F10 are 59 to 68
inline constexpr std::uint8_t kF2 = 60;
inline constexpr std::uint8_t kF3 = 61;
inline constexpr std::uint8_t kF4 = 62;
inline constexpr std::uint8_t kF6 = 64;
inline constexpr std::uint8_t kF10 = 68;
inline constexpr std::uint8_t kHome = 71;
inline constexpr std::uint8_t kUp = 72;
inline constexpr std::uint8_t kPgUp = 73;
inline constexpr std::uint8_t kLeft = 75;
inline constexpr std::uint8_t kRight = 77;
inline constexpr std::uint8_t kEnd = 79;
inline constexpr std::uint8_t kDown = 80;
inline constexpr std::uint8_t kPgDn = 81;
inline constexpr std::uint8_t kIns = 82;
inline constexpr std::uint8_t kDel = 83;
inline constexpr std::uint8_t kF11 = 133;
inline constexpr std::uint8_t kF12 = 134;

// The letter whose Alt chord a terminal's 8-bit meta key sends as this
// character: the letter with its top bit set, as xterm sends it unless it is
// told to send ESC first (U+00E1 "á" to U+00FA "ú" for Alt+A to Alt+Z,
// U+00C1 "Á" to U+00DA "Ú" for Alt+Shift+A to Alt+Shift+Z); 0 for any other
// character.
constexpr std::uint8_t MetaLetter(char32_t ch) {
  if ((ch >= 0xC1 && ch <= 0xDA) || (ch >= 0xE1 && ch <= 0xFA))
    return static_cast<std::uint8_t>(ch - 0x80);
  return 0;
}

}  // namespace backend::keys

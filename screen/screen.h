// Screen routines that write straight into the cell grid: the adapter kind,
// strings with one attribute, the stack of saved rectangles and framed
// windows with shadows, opening effects and sounds.
//
// Rows are 80 cells wide; coordinates are 1-based at every interface.
// Nothing outside the screen is ever written or read.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"

namespace screen {

// 4 for a colour screen, 0 for a monochrome one.
void VideoKind(console::Console& con, std::int16_t& kind);

// Writes every byte of text as a glyph with the low byte of attr, from
// (row, col) on, running on into the next row; the cursor does not move and
// nothing scrolls. Characters past the last cell are not written.
void FastPrint(console::Console& con, std::string_view text, std::int16_t row,
               std::int16_t col, std::int16_t attr);

// A last-in-first-out stack of saved screen rectangles in a caller-owned
// buffer of 16-bit words.
//
// Bytes 0-1: used, the bytes the entries take after these two. Then the
// entries, oldest first, packed. One entry: rows * cols cells (character,
// attribute), top row first; then three little-endian words: left0 | top0
// << 8, right0 | bottom0 << 8, and the closing-sound flag. For example a
// 1 x 1 rectangle at row 3, column 5, unflagged, adds the 8 bytes
//   ch attr 04 02 04 02 00 00
class SavedRegionStack {
 public:
  // Zero-filled: an empty stack. The menu engine uses 2001 words.
  explicit SavedRegionStack(std::size_t words = 2001) : bytes_(words * 2) {}
  std::span<const std::uint8_t> bytes() const { return bytes_; }
  std::span<std::uint8_t> bytes() { return bytes_; }
  std::uint16_t used() const {
    return static_cast<std::uint16_t>(bytes_[0] | (bytes_[1] << 8));
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Pushes the rectangle (1-based, inclusive). Only the low bytes of top and
// left are coordinates; the entry is flagged for the closing sweep when both
// high bytes are 1. An entry that would not fit is not pushed; cells off the
// screen are not saved.
void SaveRegion(console::Console& con, std::int16_t top, std::int16_t left,
                std::int16_t bottom, std::int16_t right, SavedRegionStack& stack);
// Pops the newest entry back onto the screen, then plays the closing sweep
// if it was flagged. An empty stack does nothing.
void RestoreRegion(console::Console& con, SavedRegionStack& stack);

// A caller's own frame: top-left, top, top-right, right, bottom-right,
// bottom, bottom-left, left.
using FrameTable = std::array<std::uint8_t, 8>;

struct WindowSpec {
  std::string title;            // empty: no title
  std::int16_t title_pos = 0;   // 1-6 (others as 1); negative: reversed colours
  std::int16_t top = 1, left = 1, bottom = 1, right = 1;
  std::int16_t attr = 0x07;
  std::int16_t style = 2;       // 0-5, else custom_frame
  std::int16_t effect = 0;      // |2..5| shadow direction; negative: explodes
  std::int16_t sound = 0;       // low byte 1 tones, 2 beep, 3 bell
  FrameTable custom_frame{};
};

// Pushes the window's area (shadow included) onto stack and draws it.
void OpenWindow(console::Console& con, const WindowSpec& window, SavedRegionStack& stack);
// Draws the window without saving anything.
void DrawBox(console::Console& con, const WindowSpec& window);

}  // namespace screen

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

// The form other callers use: the adapter kind in a word, 4 for a colour
// screen, 0 for a monochrome one. (The cells are reached through the
// console's grid whatever the kind, so the menu engine does not ask; the
// typed answer is Console::IsColour.)
void VideoKind(console::Console& con, std::int16_t& kind);

// Writes every byte of text as a glyph with the low byte of attr, from
// (row, col) on, running on into the next row; the cursor does not move and
// nothing scrolls. Characters past the last cell are not written.
void FastPrint(console::Console& con, std::string_view text, std::int16_t row, std::int16_t col,
               std::int16_t attr);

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
  // The bytes the entries take; 0 for a buffer too small to hold the count.
  std::uint16_t used() const {
    if (bytes_.size() < 2) return 0;
    return static_cast<std::uint16_t>(bytes_[0] | (bytes_[1] << 8));
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Pushes the rectangle (1-based, inclusive). Only the low bytes of top and
// left are coordinates (0 to 255, 0 being the row or column before the
// first); the entry is flagged for the closing sweep when both high bytes
// are 1. bottom and right are plain numbers.
//
// What is stored is the part of the rectangle on the screen: the trailer
// names that clipped rectangle and the cells are its cells, so the pop puts
// back exactly what was saved and nothing off the screen is ever read or
// written. A rectangle of which nothing is on the screen (or an inverted
// one) still pushes an entry, of no cells, so that every push is matched by
// its own pop (and its sweep): its trailer names rows 0 to 255 and columns
// 0 to 255, which the pop's 8-bit arithmetic reads as 0 rows by 0 columns.
// An entry that would not fit in the buffer is not pushed at all.
void SaveRegion(console::Console& con, std::int16_t top, std::int16_t left, std::int16_t bottom,
                std::int16_t right, SavedRegionStack& stack);
// Pops the newest entry back onto the screen (cells that are no longer on
// the screen are left out), then plays the closing sweep if it was flagged:
// ten tones at divisors 100, 200, ..., 1000, each 2,560 busy-wait
// iterations. An empty stack does nothing; so does a buffer whose count or
// newest trailer does not describe an entry inside it.
void RestoreRegion(console::Console& con, SavedRegionStack& stack);

// A caller's own frame: top-left, top, top-right, right, bottom-right,
// bottom, bottom-left, left.
using FrameTable = std::array<std::uint8_t, 8>;

// What a window is drawn with: its place, colours, frame, title, shadow or
// explosion, and sound.
struct WindowOptions {
  std::string title;           // empty: no title
  std::int16_t title_pos = 0;  // 1-6 (others as 1); negative: reversed colours
  std::int16_t top = 1, left = 1, bottom = 1, right = 1;
  std::int16_t attr = 0x07;
  std::int16_t style = 2;   // 0-5, else custom_frame
  std::int16_t effect = 0;  // |2..5| shadow direction; negative: explodes
  std::int16_t sound = 0;   // low byte 1 tones, 2 beep, 3 bell
  FrameTable custom_frame{};
};

// Pushes the window's area (the rectangle widened on the shadow's sides,
// its top and left raised to 1) onto stack, flagged for the closing sweep
// when it explodes with sound mode 1, and draws it with DrawBox.
void OpenWindow(console::Console& con, const WindowOptions& window, SavedRegionStack& stack);
// Draws the window without saving anything: blank interior and frame in
// attr, shadow cells set to attribute 08h, then the title between its
// markers. A window that does not explode is drawn at once, without a
// pause, and reaches the terminal in one frame. An exploding window paces
// every draw step by 51 - rows row blankings, one busy-wait iteration each,
// adds two tone steps of 2 x 2,048 iterations to every step and is shown
// after each wait and each framed box, so that the opening can be watched. Cells off the screen are
// neither written nor read (a long title is cut only there); an inverted
// rectangle draws nothing but still makes its sound.
void DrawBox(console::Console& con, const WindowOptions& window);

}  // namespace screen

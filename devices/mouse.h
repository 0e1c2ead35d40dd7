// The mouse driver: the published driver functions, answered from the
// terminal's mouse reports.
//
// Positions are in pixels of 8 x 8 per cell: the cell at row r, column c is
// x = (c - 1) * 8, y = (r - 1) * 8. Without a mouse (no reporting terminal,
// or the headless back end told so) there is no driver, and every call leaves
// its four words as they were.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "backend/backend.h"

namespace devices {

// Pixels of a text cell, across and down.
inline constexpr int kCellPixels = 8;

// A driver position in pixels as a 1-based cell: pixels / 8 + 1, rounded to
// the nearest whole number and a half to the even one. Exact for the
// driver's multiples of 8: 0 -> 1, 632 -> 80; 4 -> 2 (1.5), 12 -> 2 (2.5).
int PixelToCell(std::int16_t pixels);

class MouseDriver {
 public:
  MouseDriver(bool present, int screen_rows);

  bool present() const { return present_; }

  // One driver call: function ax with bx, cx, dx, the answer written back.
  // Functions 0 reset (the pointer stays at the last reported position,
  // centred before any report), 1 show, 2 hide, 3 position and buttons,
  // 5 press and 6 release information (bx: 0 left, 1 right, 2 middle;
  // another number answers no presses at the current position), 10 text
  // pointer masks.
  // Unknown functions change nothing.
  void Call(std::int16_t& ax, std::int16_t& bx, std::int16_t& cx, std::int16_t& dx);

  // Feeds one report from the terminal: moves the pointer (kept on the
  // screen) and counts presses and releases of the buttons that changed.
  void Apply(const backend::MouseEvent& event);
  // The screen now has this many rows (the pointer is kept on it).
  void SetScreenRows(int rows);

  // Button bits now, for the console's own bookkeeping.
  std::uint8_t buttons() const { return buttons_; }

  // The software text pointer as the renderer overlays it: the cell at
  // (row, col) is shown as (cell AND screen_mask) XOR pointer_mask, the
  // character in the low byte and the attribute in the high byte.
  struct Pointer {
    int row = 1;
    int col = 1;
    std::uint16_t screen_mask = 0x77FF;
    std::uint16_t pointer_mask = 0x7700;
  };
  // nullopt while hidden or without a driver.
  std::optional<Pointer> VisiblePointer() const;

 private:
  struct Counter {
    std::int16_t count = 0;
    std::int16_t x = 0;
    std::int16_t y = 0;
  };
  bool present_;
  int rows_;
  std::int16_t x_ = 0;
  std::int16_t y_ = 0;
  std::uint8_t buttons_ = 0;
  bool reported_ = false;  // a report has placed the pointer
  int hidden_ = 1;  // the pointer shows while this is 0
  std::uint16_t screen_mask_ = 0x77FF;
  std::uint16_t pointer_mask_ = 0x7700;
  std::array<Counter, 3> presses_{};
  std::array<Counter, 3> releases_{};
};

}  // namespace devices

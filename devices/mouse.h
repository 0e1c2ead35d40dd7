// The mouse driver, answered from the terminal's mouse reports: the pointer
// and the buttons in cells, and the published driver functions that other
// programs call with pixels in 16-bit words.
//
// Without a mouse (no reporting terminal, or the headless back end told so)
// there is no driver: the calls change nothing and answer nothing (no button
// down, no count, the pointer in the top left cell), and the published
// functions leave their four words as they were.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "backend/backend.h"

namespace devices {

// The buttons whose presses and releases the driver counts.
enum class MouseButton : std::int16_t { kLeft = 0, kRight = 1, kMiddle = 2 };

// The buttons down (bit 0 left, bit 1 right, bit 2 middle) and the cell of
// the pointer, 1-based.
struct MouseStatus {
  int buttons = 0;
  int col = 1;
  int row = 1;
  friend bool operator==(const MouseStatus&, const MouseStatus&) = default;
};

// Pixels of a text cell, across and down, in the published functions'
// positions: the cell at row r, column c is x = (c - 1) * 8, y = (r - 1) * 8.
inline constexpr int kCellPixels = 8;

// For callers of the published functions: a driver position in pixels as a
// 1-based cell, pixels / 8 + 1, rounded to the nearest whole number and a
// half to the even one. Exact for the driver's multiples of 8: 0 -> 1,
// 632 -> 80; 4 -> 2 (1.5), 12 -> 2 (2.5).
int PixelToCell(std::int16_t pixels);

class MouseDriver {
 public:
  MouseDriver(bool present, int screen_rows);

  bool present() const { return present_; }

  // Hidden once, counts cleared, the default text pointer. The pointer
  // stays at the last reported position (the terminal's pointer does not
  // move), in the centre of the screen before any report.
  void Reset();
  // Hides and shows nest: after n hides the pointer shows again after n
  // shows. A show beyond visible is not saved up.
  void ShowPointer();
  void HidePointer();
  MouseStatus Status() const;
  // Presses or releases of button since the last such question, which
  // resets the count.
  int Presses(MouseButton button) { return TakeCount(presses_, button); }
  int Releases(MouseButton button) { return TakeCount(releases_, button); }
  // The software text pointer: the cell under it is shown as (cell AND
  // screen_mask) XOR pointer_mask, the character in the low byte and the
  // attribute in the high byte.
  void SetTextPointer(std::uint16_t screen_mask, std::uint16_t pointer_mask);

  // The form other programs use: one call of the published driver
  // functions, function ax with bx, cx, dx, the answer written back, with
  // positions in pixels. 0 reset (ax -1, bx 3 buttons), 1 show, 2 hide,
  // 3 position and buttons (bx buttons, cx x, dx y), 5 press and 6 release
  // information (bx: 0 left, 1 right, 2 middle; answers ax buttons, bx the
  // count, cx and dx where the last one happened; another number answers no
  // count at the current position), 10 text pointer (bx 0, cx screen mask,
  // dx pointer mask; a hardware cursor is not offered). Unknown functions
  // change nothing.
  void Call(std::int16_t& ax, std::int16_t& bx, std::int16_t& cx, std::int16_t& dx);

  // Feeds one report from the terminal: moves the pointer (kept on the
  // screen) and counts presses and releases of the buttons that changed.
  void Apply(const backend::MouseEvent& event);
  // The screen now has this many rows (the pointer is kept on it).
  void SetScreenRows(int rows);

  // Button bits now, for the console's own bookkeeping.
  std::uint8_t buttons() const { return buttons_; }

  // The software text pointer as the renderer overlays it.
  struct Pointer {
    int row = 1;
    int col = 1;
    std::uint16_t screen_mask = 0x77FF;
    std::uint16_t pointer_mask = 0x7700;
  };
  // nullopt while hidden or without a driver.
  std::optional<Pointer> VisiblePointer() const;

 private:
  // Presses or releases of one button, and the cell of the last one.
  struct Counter {
    std::int16_t count = 0;
    int col = 1;
    int row = 1;
  };
  using Counters = std::array<Counter, 3>;
  int TakeCount(Counters& counters, MouseButton button);

  bool present_;
  int rows_;
  int col_;
  int row_;
  std::uint8_t buttons_ = 0;
  bool reported_ = false;  // a report has placed the pointer
  int hidden_ = 1;         // the pointer shows while this is 0
  std::uint16_t screen_mask_ = 0x77FF;
  std::uint16_t pointer_mask_ = 0x7700;
  Counters presses_{};
  Counters releases_{};
};

}  // namespace devices

// Waiting for a key, a click or a time-out, and the mouse gate.
#pragma once

#include <cstdint>

#include "console/console.h"

namespace screen {

// Waits for a key, a click or timeout_ticks clock ticks (0 waits for ever)
// and returns 0 (timed out), the key's code 1-255, 256 + scan code for an
// extended key, or 512 + the button bits of a click. Typed keys are
// discarded before and after; a click returns only once every button is up
// again.
int WaitForKeyOrClick(console::Console& con, std::uint16_t timeout_ticks);
// The same with the time-out and the result in one word: on entry value
// holds the time-out (read as unsigned), on return the result.
void WaitKeyOrClick(console::Console& con, std::int16_t& value);

// One mouse-driver call when present is not 0; otherwise all four words
// keep their values.
void MouseGate(console::Console& con, std::int16_t& ax, std::int16_t& bx,
               std::int16_t& cx, std::int16_t& dx, std::int16_t present);

// The buttons whose presses and releases the driver counts.
enum class MouseButton : std::int16_t { kLeft = 0, kRight = 1 };

// The buttons down (bit 0 left, bit 1 right, bit 2 middle) and the cell of
// the pointer.
struct MouseStatus {
  int buttons = 0;
  int col = 1;
  int row = 1;
};

// The driver calls of the menu engine and of the input wait, made through
// MouseGate (BX preset to the button number for press and release
// information, every other word to 0) and answered as values. Without a
// mouse (present false) nothing reaches the driver and every answer reads as
// nothing: no button down, no count, the pointer on row 1, column 1.
class GatedMouse {
 public:
  GatedMouse(console::Console& con, bool present) : con_(con), present_(present ? 1 : 0) {}

  void ShowPointer() { Call(kShow); }
  void HidePointer() { Call(kHide); }
  MouseStatus Status();
  // The count since the last such call, which resets it.
  int Presses(MouseButton button) { return Count(kPressInfo, button); }
  int Releases(MouseButton button) { return Count(kReleaseInfo, button); }

 private:
  static constexpr std::int16_t kShow = 1, kHide = 2, kStatus = 3, kPressInfo = 5,
                                kReleaseInfo = 6;
  struct Words {
    std::int16_t ax = 0, bx = 0, cx = 0, dx = 0;
  };
  Words Call(std::int16_t function, MouseButton button = MouseButton::kLeft);
  // BX of function 5 or 6; without a mouse it would still hold the button
  // number it was preset to, which is no count.
  int Count(std::int16_t function, MouseButton button) {
    const Words answer = Call(function, button);
    return present_ != 0 ? answer.bx : 0;
  }

  console::Console& con_;
  std::int16_t present_;
};

}  // namespace screen

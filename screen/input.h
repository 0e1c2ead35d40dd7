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
// The form other callers use: the same with the time-out and the result in
// one word. On entry value holds the time-out (read as unsigned), on return
// the result.
void WaitKeyOrClick(console::Console& con, std::int16_t& value);

// The form other callers use: one call of the published driver functions
// (devices::MouseDriver::Call) when present is not 0; otherwise all four
// words keep their values.
void MouseGate(console::Console& con, std::int16_t& ax, std::int16_t& bx, std::int16_t& cx,
               std::int16_t& dx, std::int16_t present);

// The driver calls of the menu engine and of the input wait, through the
// gate: with present false nothing reaches the driver and every answer reads
// as nothing (no button down, no count, the pointer on row 1, column 1), as
// MouseGate leaves a caller its presets.
class GatedMouse {
 public:
  GatedMouse(console::Console& con, bool present) : con_(con), present_(present) {}

  void ShowPointer() {
    if (present_) con_.mouse().ShowPointer();
  }
  void HidePointer() {
    if (present_) con_.mouse().HidePointer();
  }
  devices::MouseStatus Status() {
    return present_ ? con_.mouse().Status() : devices::MouseStatus{};
  }
  // The count since the last such call, which resets it.
  int Presses(devices::MouseButton button) { return present_ ? con_.mouse().Presses(button) : 0; }
  int Releases(devices::MouseButton button) { return present_ ? con_.mouse().Releases(button) : 0; }

 private:
  console::Console& con_;
  bool present_;
};

}  // namespace screen

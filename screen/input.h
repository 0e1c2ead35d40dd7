// Waiting for a key, a click or a time-out, and the mouse gate.
#pragma once

#include <cstdint>

#include "console/console.h"

namespace screen {

// On entry value holds a time-out in clock ticks (unsigned; 0 waits for
// ever). On return it holds 0 (timed out), the key's code 1-255, 256 + scan
// code for an extended key, or 512 + the button bits of a click. Typed keys
// are discarded before and after; a click returns only once every button
// is up again.
void WaitKeyOrClick(console::Console& con, std::int16_t& value);

// One mouse-driver call when present is not 0; otherwise all four words
// keep their values.
void MouseGate(console::Console& con, std::int16_t& ax, std::int16_t& bx,
               std::int16_t& cx, std::int16_t& dx, std::int16_t present);

}  // namespace screen

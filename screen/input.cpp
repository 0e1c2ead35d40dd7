#include "screen/input.h"

#include <cstdint>
#include <string>

namespace screen {
namespace {

constexpr int kExtendedBase = 256;
constexpr int kClickBase = 512;

// ReadKey's answer as a result code: one character is its code; "\0" and a
// scan code is 256 + the scan code.
int KeyCode(const std::string& key) {
  const auto first = static_cast<std::uint8_t>(key[0]);
  if (first != 0) return first;
  return kExtendedBase + (key.size() > 1 ? static_cast<std::uint8_t>(key[1]) : 0);
}

// Driver function 3 with BX preset to 0, so that without a driver no button
// reads as down.
std::int16_t ButtonsDown(console::MouseDriver& mouse) {
  std::int16_t ax = 3, bx = 0, cx = 0, dx = 0;
  mouse.Call(ax, bx, cx, dx);
  return bx;
}

// Every waiting key goes. The console keeps a key typed together with Alt
// through one flush, so that the flush before the menu opens leaves the
// menu its letter; a pause has no use for it, and a kept key would end the
// wait or outlive it (into the prompt of the action chosen), so the second
// flush takes it too.
void DiscardKeys(console::Console& con) {
  con.FlushKeys();
  con.FlushKeys();
}

}  // namespace

void WaitKeyOrClick(console::Console& con, std::int16_t& value) {
  const auto timeout = static_cast<std::uint16_t>(value);
  console::MouseDriver& mouse = con.mouse();

  DiscardKeys(con);
  {
    // Left-button release information: the count is reset, the answer unused.
    std::int16_t ax = 6, bx = 0, cx = 0, dx = 0;
    mouse.Call(ax, bx, cx, dx);
  }
  const std::uint32_t start = con.Ticks();
  // The time-out is reached at the start of tick start + timeout; the
  // counter's low 16 bits are compared as the clock's owner sees them, so
  // a wrap from FFFFh to 0 changes nothing.
  const console::Clock::time_point deadline = con.TickTime(std::uint64_t{start} + timeout);

  int result = 0;
  for (;;) {
    if (con.KeyWaiting()) {
      const std::string key = con.ReadKey();
      if (!key.empty()) {
        result = KeyCode(key);
        break;
      }
    }
    if (const std::int16_t buttons = ButtonsDown(mouse); buttons != 0) {
      result = kClickBase + buttons;
      while (ButtonsDown(mouse) != 0) con.WaitForInput();
      break;
    }
    const auto elapsed = static_cast<std::uint16_t>(con.Ticks() - start);
    if (timeout != 0 && elapsed >= timeout) break;
    if (timeout == 0)
      con.WaitForInput();
    else
      con.WaitForInput(deadline);
  }

  value = static_cast<std::int16_t>(result);
  DiscardKeys(con);
}

void MouseGate(console::Console& con, std::int16_t& ax, std::int16_t& bx, std::int16_t& cx,
               std::int16_t& dx, std::int16_t present) {
  if (present == 0) return;
  con.mouse().Call(ax, bx, cx, dx);
}

}  // namespace screen

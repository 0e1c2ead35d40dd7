#include "screen/input.h"

#include <cstdint>
#include <optional>

namespace screen {
namespace {

constexpr int kExtendedBase = 256;
constexpr int kClickBase = 512;

// A key as a result code: an ordinary key is its code; an extended key is
// 256 + the scan code.
int KeyCode(const backend::KeyEvent& key) {
  if (key.ch != 0) return key.ch;
  return kExtendedBase + key.scan;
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

int WaitForKeyOrClick(console::Console& con, std::uint16_t timeout_ticks) {
  // The input wait always asks the driver: without a mouse it answers no
  // button, and the reset of the release count does nothing.
  GatedMouse mouse(con, true);

  DiscardKeys(con);
  mouse.Releases(devices::MouseButton::kLeft);  // resets the count; the answer is unused
  const std::uint32_t start = con.Ticks();
  // The time-out is reached at the start of tick start + timeout; the
  // counter's low 16 bits are compared as the clock's owner sees them, so
  // a wrap from FFFFh to 0 changes nothing.
  const backend::Clock::time_point deadline = con.TickTime(std::uint64_t{start} + timeout_ticks);

  int result = 0;
  for (;;) {
    if (con.KeyWaiting()) {
      if (const std::optional<backend::KeyEvent> key = con.TakeKey()) {
        result = KeyCode(*key);
        break;
      }
    }
    if (const int buttons = mouse.Status().buttons; buttons != 0) {
      result = kClickBase + buttons;
      while (mouse.Status().buttons != 0) con.WaitForInput();
      break;
    }
    const auto elapsed = static_cast<std::uint16_t>(con.Ticks() - start);
    if (timeout_ticks != 0 && elapsed >= timeout_ticks) break;
    if (timeout_ticks == 0) con.WaitForInput();
    else con.WaitForInput(deadline);
  }

  DiscardKeys(con);
  return result;
}

void WaitKeyOrClick(console::Console& con, std::int16_t& value) {
  value = static_cast<std::int16_t>(WaitForKeyOrClick(con, static_cast<std::uint16_t>(value)));
}

void MouseGate(console::Console& con, std::int16_t& ax, std::int16_t& bx, std::int16_t& cx,
               std::int16_t& dx, std::int16_t present) {
  if (present == 0) return;
  con.mouse().Call(ax, bx, cx, dx);
}

}  // namespace screen

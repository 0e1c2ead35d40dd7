#include "screen/input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/screen/rig.h"

namespace {

using backend::Clock;
using devices::kTick;
using headless::HeadlessBackend;
using screen_test::Rig;
using namespace std::chrono_literals;

// The argument goes both ways: it carries the time-out in ticks in and the result code out. A
// time-out of 0 means none, and a result of 0 means that the time ran out.
std::int16_t Wait(Rig<>& rig, std::int16_t timeout) {
  std::int16_t value = timeout;
  screen::WaitKeyOrClick(rig.con, value);
  return value;
}

TEST(WaitKeyOrClick, ResultCodes) {
  struct Case {
    const char* what;
    std::function<void(HeadlessBackend&)> script;
    std::int16_t timeout;
    // Plain keys give their character code, extended keys 256 plus the scan code (Up: 256 + 72 =
    // 328), clicks 512 plus the button bits (left 1, right 2, middle 4). Both buttons let go one
    // after the other still give 512 + 3 = 515, not the code of the last one held.
    std::int16_t result;
    // Delays count from the event before: a press at 10 ms and a release 30 ms later end the wait
    // at 40 ms, since a click is complete only when the buttons are up.
    Clock::duration took;
  };
  const std::vector<Case> cases = {
      {"ordinary key", [](HeadlessBackend& b) { b.Type("a", 10ms); }, 0, 97, 10ms},
      {"Enter", [](HeadlessBackend& b) { b.Type("\r", 10ms); }, 5, 13, 10ms},
      {"character code 255", [](HeadlessBackend& b) { b.Type("\xFF", 10ms); }, 0, 255, 10ms},
      {"Up", [](HeadlessBackend& b) { b.Extended(72, 10ms); }, 0, 328, 10ms},
      {"F1", [](HeadlessBackend& b) { b.Extended(59, 10ms); }, 0, 315, 10ms},
      {"left click",
       [](HeadlessBackend& b) {
         b.Mouse(3, 3, 1, 10ms);
         b.Mouse(3, 3, 0, 30ms);
       },
       0, 513, 40ms},
      {"right click",
       [](HeadlessBackend& b) {
         b.Mouse(3, 3, 2, 10ms);
         b.Mouse(3, 3, 0, 30ms);
       },
       0, 514, 40ms},
      {"both buttons, let go one at a time",
       [](HeadlessBackend& b) {
         b.Mouse(3, 3, 3, 10ms);
         b.Mouse(3, 3, 1, 30ms);
         b.Mouse(3, 3, 0, 30ms);
       },
       0, 515, 70ms},
      {"middle",
       [](HeadlessBackend& b) {
         b.Mouse(3, 3, 4, 10ms);
         b.Mouse(3, 3, 0, 10ms);
       },
       0, 516, 20ms},
      {"a move is no click", [](HeadlessBackend& b) { b.Mouse(9, 9, 0, 10ms); }, 2, 0, 2 * kTick},
      {"time-out", [](HeadlessBackend&) {}, 3, 0, 3 * kTick},
      {"input after the time-out", [](HeadlessBackend& b) { b.Type("a", 200ms); }, 3, 0, 3 * kTick},
  };
  for (const Case& c : cases) {
    Rig rig;
    c.script(rig.backend);
    EXPECT_EQ(Wait(rig, c.timeout), c.result) << c.what;
    EXPECT_EQ(rig.backend.elapsed(), c.took) << c.what;
    EXPECT_FALSE(rig.con.KeyWaiting()) << c.what;
  }
}

// The time-out counts changes of the tick counter, so it ends at a tick's
// start: from 0.3 tick into a tick, one tick ends 0.7 tick later.
TEST(WaitKeyOrClick, TimeOutEndsAtATickChange) {
  struct Case {
    const char* what;
    Clock::duration before;  // clock time since the console started
    std::int16_t timeout;
    Clock::duration ends;  // since the console started
  };
  const Clock::duration phase = kTick * 3 / 10;
  // Starting in tick 65,534 with three to go, the changes to 65,535, 0 and 1 are counted, so the
  // wait ends at 65,537 ticks although the 16-bit counter wrapped on the way. The time-out is read
  // as unsigned, which makes -1 the longest one.
  const std::vector<Case> cases = {
      {"one tick at a tick's start", {}, 1, kTick},
      {"one tick within a tick", phase, 1, kTick},
      {"five ticks within a tick", phase, 5, 5 * kTick},
      {"across the 16-bit wrap", 65534 * kTick + phase, 3, 65537 * kTick},
      {"at the wrap itself", 65535 * kTick, 1, 65536 * kTick},
      {"FFFFh is 65,535 ticks", {}, -1, 65535 * kTick},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.backend.Advance(c.before);
    EXPECT_EQ(Wait(rig, c.timeout), 0) << c.what;
    EXPECT_EQ(rig.backend.elapsed(), c.ends) << c.what;
  }
}

TEST(WaitKeyOrClick, NoTimeOutWaitsForInput) {
  Rig rig;
  EXPECT_THROW(Wait(rig, 0), headless::ScriptExhausted);  // never returns by itself

  Rig later;
  later.backend.Type("z", std::chrono::minutes(10));
  EXPECT_EQ(Wait(later, 0), 'z');
  EXPECT_EQ(later.backend.elapsed(), std::chrono::minutes(10));
}

// Keys typed with Alt too, which a single flush of the console keeps.
TEST(WaitKeyOrClick, KeyTypedBeforeTheCallIsDiscarded) {
  Rig rig;
  rig.backend.Type("xy");
  rig.backend.Push(backend::KeyEvent{'s', 0, /*alt=*/true});
  EXPECT_EQ(Wait(rig, 2), 0);
  EXPECT_EQ(rig.backend.elapsed(), 2 * kTick);
  EXPECT_FALSE(rig.con.KeyWaiting());
}

TEST(WaitKeyOrClick, KeyBeatsAButtonInTheSamePass) {
  Rig rig;
  rig.backend.Type("k", 5ms);
  // No delay, so the press falls due together with the key at 5 ms. Were the button looked at
  // first, the result would be 513 and the wait would need a release, which this script does not
  // have.
  rig.backend.Mouse(4, 4, 1);
  EXPECT_EQ(Wait(rig, 0), 'k');
  EXPECT_EQ(rig.backend.elapsed(), 5ms);
}

TEST(WaitKeyOrClick, ButtonHeldAtTheCallIsAClickEndedByItsRelease) {
  Rig rig;
  rig.backend.Mouse(4, 4, 1);
  rig.backend.Mouse(4, 4, 0, 2s);
  EXPECT_EQ(Wait(rig, 1), 513);  // the time-out passes while it is held
  EXPECT_EQ(rig.backend.elapsed(), 2s);
}

TEST(WaitKeyOrClick, KeysTypedWhileTheButtonIsHeldAreDiscarded) {
  Rig rig;
  rig.backend.Mouse(4, 4, 1, 1ms);
  rig.backend.Type("qw", 1ms);
  rig.backend.Push(backend::KeyEvent{'a', 0, /*alt=*/true}, 1ms);
  rig.backend.Mouse(4, 4, 0, 1ms);
  EXPECT_EQ(Wait(rig, 0), 513);
  EXPECT_FALSE(rig.con.KeyWaiting());
  EXPECT_EQ(rig.con.ReadKey(), "");
}

TEST(WaitKeyOrClick, ResetsTheLeftReleaseCount) {
  Rig rig;
  rig.backend.Mouse(4, 4, 1);
  rig.backend.Mouse(4, 4, 0, 1ms);
  // One wait takes in the press, the other the release, so the driver has a left release on its
  // count and no button down when the call under test begins.
  rig.con.WaitForInput(rig.con.Now() + 1s);
  rig.con.WaitForInput(rig.con.Now() + 1s);
  EXPECT_EQ(Wait(rig, 1), 0);
  // Function 6 takes the button number in bx, 0 for left, and returns that button's release count
  // in the same register.
  std::int16_t ax = 6, bx = 0, cx = 0, dx = 0;
  rig.con.mouse().Call(ax, bx, cx, dx);
  EXPECT_EQ(bx, 0);
}

TEST(WaitKeyOrClick, WithoutAMouseOnlyKeysAndTheClockEndIt) {
  Rig rig(/*mouse=*/false);
  rig.backend.Mouse(4, 4, 1, 5ms);
  rig.backend.Mouse(4, 4, 0, 5ms);
  EXPECT_EQ(Wait(rig, 2), 0);
  EXPECT_EQ(rig.backend.elapsed(), 2 * kTick);
}

TEST(MouseGate, CallsTheDriverOnlyWhenPresent) {
  struct Case {
    std::int16_t present;
    std::int16_t ax, bx, cx, dx;  // after function 3 with 3, 0, 11, 22
  };
  // A non-zero word opens the gate; 0x100 shows that the low byte alone does not decide. The
  // driver answers in pixels from 0 with 8 to a cell, so column 5, row 3 comes back as 4 * 8 = 32
  // and 2 * 8 = 16.
  const Case cases[] = {
      {0, 3, 0, 11, 22},
      {1, 3, 1, 32, 16},
      {-1, 3, 1, 32, 16},
      {0x100, 3, 1, 32, 16},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.backend.Mouse(5, 3, 1);
    rig.con.WaitForInput(rig.con.Now());
    std::int16_t ax = 3, bx = 0, cx = 11, dx = 22;
    screen::MouseGate(rig.con, ax, bx, cx, dx, c.present);
    EXPECT_EQ(std::vector<std::int16_t>({ax, bx, cx, dx}),
              std::vector<std::int16_t>({c.ax, c.bx, c.cx, c.dx}))
        << "present " << c.present;
  }
}

TEST(MouseGate, ClosedGateLeavesThePointerAlone) {
  Rig rig;
  std::int16_t ax = 0, bx = 0, cx = 0, dx = 0;
  rig.con.mouse().Call(ax, bx, cx, dx);
  ax = 1;
  rig.con.mouse().Call(ax, bx, cx, dx);
  ASSERT_TRUE(rig.con.mouse().VisiblePointer().has_value());

  // Tried in both directions: a closed gate must stop a hide while the pointer is shown, and a
  // show while it is hidden.
  ax = 2;
  screen::MouseGate(rig.con, ax, bx, cx, dx, 0);
  EXPECT_TRUE(rig.con.mouse().VisiblePointer().has_value());
  ax = 2;
  screen::MouseGate(rig.con, ax, bx, cx, dx, 1);
  EXPECT_FALSE(rig.con.mouse().VisiblePointer().has_value());
  ax = 1;
  screen::MouseGate(rig.con, ax, bx, cx, dx, 0);
  EXPECT_FALSE(rig.con.mouse().VisiblePointer().has_value());
}

// The typed calls answer what the gate answers: the driver's buttons, cell
// and counts, or without a mouse the presets, which read as nothing.
TEST(GatedMouse, AnswersAsTheGateDoes) {
  for (const bool present : {true, false}) {
    SCOPED_TRACE(present);
    Rig rig;
    rig.backend.Mouse(5, 3, 1);
    rig.backend.Mouse(7, 4, 0);
    rig.backend.Mouse(80, 25, 2);
    for (int i = 0; i < 3; ++i) rig.con.WaitForInput(rig.con.Now());
    screen::GatedMouse mouse(rig.con, present);
    const devices::MouseStatus status = mouse.Status();
    EXPECT_EQ(status.buttons, present ? 2 : 0);
    EXPECT_EQ(status.col, present ? 80 : 1);
    EXPECT_EQ(status.row, present ? 25 : 1);
    EXPECT_EQ(mouse.Presses(devices::MouseButton::kLeft), present ? 1 : 0);
    EXPECT_EQ(mouse.Presses(devices::MouseButton::kLeft), 0);  // read and reset
    EXPECT_EQ(mouse.Releases(devices::MouseButton::kLeft), present ? 1 : 0);
    EXPECT_EQ(mouse.Releases(devices::MouseButton::kRight), 0);
    EXPECT_EQ(mouse.Presses(devices::MouseButton::kRight), present ? 1 : 0);
  }
}

}  // namespace

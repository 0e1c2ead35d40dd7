#include "devices/mouse.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "console/console.h"
#include "tests/support/headless/headless_backend.h"

namespace {

using backend::MouseEvent;
using devices::MouseDriver;

// AX, BX, CX, DX of one driver call.
using Words = std::array<std::int16_t, 4>;

Words Call(MouseDriver& mouse, Words in) {
  mouse.Call(in[0], in[1], in[2], in[3]);
  return in;
}

TEST(MouseDriver, WithoutADriverEveryCallLeavesItsWords) {
  MouseDriver mouse(/*present=*/false, 25);
  mouse.Apply(MouseEvent{10, 10, 1});
  const std::int16_t functions[] = {0, 1, 2, 3, 5, 6, 10, 33, -1};
  for (const std::int16_t function : functions) {
    const Words in{function, 0x1234, -5, 77};
    EXPECT_EQ(Call(mouse, in), in) << "function " << function;
  }
  EXPECT_FALSE(mouse.VisiblePointer().has_value());
  EXPECT_EQ(mouse.buttons(), 0);
}

// The terminal's pointer does not move when the driver is reset: a reset
// keeps the last reported position and centres only before any report.
TEST(MouseDriver, ResetKeepsTheReportedPositionOrCentresAndHides) {
  struct Case {
    int rows;
    bool reported;
    std::int16_t x, y;
  };
  for (const Case& c :
       {Case{25, false, 320, 96}, Case{43, false, 320, 168}, Case{50, false, 320, 200},
        Case{25, true, 16, 24}, Case{50, true, 16, 24}}) {
    MouseDriver mouse(true, c.rows);
    const std::int16_t left = c.reported ? 1 : 0;  // the button held down
    if (c.reported) {
      mouse.Apply(MouseEvent{3, 4, 0});
      mouse.Apply(MouseEvent{3, 4, 1});
      Call(mouse, {1, 0, 0, 0});
    }
    EXPECT_EQ(Call(mouse, {0, 0, 9, 9}), (Words{-1, 3, 9, 9})) << c.rows << " rows";
    EXPECT_EQ(Call(mouse, {3, 0, 0, 0}), (Words{3, left, c.x, c.y})) << c.rows << " rows";
    EXPECT_EQ(Call(mouse, {5, 0, 0, 0}), (Words{left, 0, 0, 0})) << "counts cleared";
    EXPECT_FALSE(mouse.VisiblePointer().has_value()) << c.rows << " rows";
    Call(mouse, {1, 0, 0, 0});
    ASSERT_TRUE(mouse.VisiblePointer().has_value()) << "one show after a reset";
    EXPECT_EQ(mouse.VisiblePointer()->row, c.y / 8 + 1);
    EXPECT_EQ(mouse.VisiblePointer()->col, c.x / 8 + 1);
  }
}

TEST(MouseDriver, PositionAndButtons) {
  struct Case {
    MouseEvent event;
    Words answer;  // function 3
  };
  const Case cases[] = {
      {{1, 1, 1}, {3, 1, 0, 0}},      {{80, 25, 3}, {3, 3, 632, 192}},
      {{41, 13, 4}, {3, 4, 320, 96}}, {{81, 26, 0}, {3, 0, 632, 192}},  // kept on the screen
      {{0, -3, 7}, {3, 7, 0, 0}},     {{5, 5, 0x0F}, {3, 7, 32, 32}},   // only three buttons
  };
  for (const Case& c : cases) {
    MouseDriver mouse(true, 25);
    mouse.Apply(c.event);
    EXPECT_EQ(Call(mouse, {3, 0, 0, 0}), c.answer)
        << "col " << c.event.col << " row " << c.event.row << " buttons " << int{c.event.buttons};
  }
}

// Presses and releases count per button since that button's last query;
// the position is where the last one happened.
TEST(MouseDriver, PressAndReleaseCounts) {
  MouseDriver mouse(true, 25);
  mouse.Apply(MouseEvent{2, 2, 1});  // left down
  mouse.Apply(MouseEvent{3, 2, 0});  // left up
  mouse.Apply(MouseEvent{4, 5, 1});  // left down
  mouse.Apply(MouseEvent{6, 7, 3});  // right down too
  mouse.Apply(MouseEvent{6, 7, 2});  // left up
  mouse.Apply(MouseEvent{9, 9, 6});  // middle down
  struct Query {
    Words in, out;
  };
  const Query queries[] = {
      {{5, 0, 0, 0}, {6, 2, 24, 32}},  // left: 2 presses, the last at (4, 5)
      {{5, 0, 0, 0}, {6, 0, 24, 32}},  // asked again: none since
      {{6, 0, 0, 0}, {6, 2, 40, 48}},  // left releases, the last at (6, 7)
      {{6, 0, 0, 0}, {6, 0, 40, 48}},  {{5, 1, 0, 0}, {6, 1, 40, 48}},  // right
      {{6, 1, 0, 0}, {6, 0, 0, 0}},                                     // right never released
      {{5, 2, 0, 0}, {6, 1, 64, 64}},                                   // middle
      {{5, 3, 7, 7}, {6, 0, 64, 64}},  // no such button: no presses
      {{6, -1, 7, 7}, {6, 0, 64, 64}},
  };
  for (std::size_t i = 0; i < std::size(queries); ++i) {
    EXPECT_EQ(Call(mouse, queries[i].in), queries[i].out) << "query " << i;
  }
  mouse.Apply(MouseEvent{1, 1, 2});
  EXPECT_EQ(Call(mouse, {6, 2, 0, 0}), (Words{2, 1, 0, 0})) << "middle let go";
}

// The typed calls answer in cells what the published functions answer in
// pixels; without a driver they answer nothing.
TEST(MouseDriver, TypedCallsAnswerInCells) {
  using devices::MouseButton;
  using devices::MouseStatus;
  for (const bool present : {true, false}) {
    SCOPED_TRACE(present);
    MouseDriver mouse(present, 25);
    EXPECT_EQ(mouse.Status(), present ? (MouseStatus{0, 41, 13}) : MouseStatus{});
    mouse.Apply(MouseEvent{5, 3, 1});
    mouse.Apply(MouseEvent{7, 4, 0});
    mouse.Apply(MouseEvent{80, 25, 2});
    EXPECT_EQ(mouse.Status(), present ? (MouseStatus{2, 80, 25}) : MouseStatus{});
    EXPECT_EQ(mouse.Presses(MouseButton::kLeft), present ? 1 : 0);
    EXPECT_EQ(mouse.Presses(MouseButton::kLeft), 0);  // read and reset
    EXPECT_EQ(mouse.Releases(MouseButton::kLeft), present ? 1 : 0);
    EXPECT_EQ(mouse.Presses(MouseButton::kRight), present ? 1 : 0);
    EXPECT_EQ(mouse.Releases(MouseButton::kMiddle), 0);
    mouse.Apply(MouseEvent{80, 25, 0});
    mouse.Reset();
    EXPECT_EQ(mouse.Releases(MouseButton::kRight), 0) << "counts cleared";
    mouse.ShowPointer();
    mouse.SetTextPointer(0x7000, 0x0F04);
    EXPECT_EQ(mouse.VisiblePointer().has_value(), present);
    if (present) {
      EXPECT_EQ(mouse.VisiblePointer()->col, 80) << "a reset keeps the reported position";
      EXPECT_EQ(mouse.VisiblePointer()->pointer_mask, 0x0F04);
    }
  }
}

TEST(MouseDriver, HideAndShowNest) {
  MouseDriver mouse(true, 25);
  Call(mouse, {0, 0, 0, 0});
  // Each row: the function called, then whether the pointer shows.
  const std::vector<std::pair<std::int16_t, bool>> steps = {
      {1, true},  {1, true},  {2, false},  // a show beyond visible is not saved up
      {2, false}, {2, false}, {1, false}, {1, false}, {1, true},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    Call(mouse, {steps[i].first, 0, 0, 0});
    EXPECT_EQ(mouse.VisiblePointer().has_value(), steps[i].second) << "step " << i;
  }
}

TEST(MouseDriver, TextPointerMasks) {
  MouseDriver mouse(true, 25);
  Call(mouse, {0, 0, 0, 0});
  Call(mouse, {1, 0, 0, 0});
  EXPECT_EQ(mouse.VisiblePointer()->screen_mask, 0x77FF);
  EXPECT_EQ(mouse.VisiblePointer()->pointer_mask, 0x7700);
  EXPECT_EQ(Call(mouse, {10, 0, 0x7000, 0x0F04}), (Words{10, 0, 0x7000, 0x0F04}));
  EXPECT_EQ(mouse.VisiblePointer()->screen_mask, 0x7000);
  EXPECT_EQ(mouse.VisiblePointer()->pointer_mask, 0x0F04);
  Call(mouse, {10, 1, 0, 7});  // a hardware cursor: not offered
  EXPECT_EQ(mouse.VisiblePointer()->screen_mask, 0x7000);
  Call(mouse, {0, 0, 0, 0});
  Call(mouse, {1, 0, 0, 0});
  EXPECT_EQ(mouse.VisiblePointer()->pointer_mask, 0x7700) << "reset restores the default";
}

TEST(MouseDriver, SmallerScreenPullsThePointerUp) {
  MouseDriver mouse(true, 50);
  mouse.Apply(MouseEvent{10, 50, 0});
  mouse.SetScreenRows(25);
  EXPECT_EQ(Call(mouse, {3, 0, 0, 0}), (Words{3, 0, 72, 192}));
}

// Through the console: terminal reports move the pointer, and the pointer
// is only ever in the frame shown, never in the cells the program reads.
TEST(MouseDriver, PointerIsOverlaidNeverStored) {
  auto owned = std::make_unique<headless::HeadlessBackend>();
  headless::HeadlessBackend& backend = *owned;
  console::Console con(std::move(owned), "");
  std::int16_t ax = 0, bx = 0, cx = 0, dx = 0;
  con.mouse().Call(ax, bx, cx, dx);
  ax = 10, bx = 0, cx = 0x7000, dx = 0x0F04;
  con.mouse().Call(ax, bx, cx, dx);
  ax = 1;
  con.mouse().Call(ax, bx, cx, dx);

  con.grid().at(4, 7) = backend::Cell{'A', 0x17};
  backend.Mouse(7, 4, 0);
  con.WaitForInput(con.Now());
  con.Present();
  ax = 3;
  con.mouse().Call(ax, bx, cx, dx);
  EXPECT_EQ((Words{ax, bx, cx, dx}), (Words{3, 0, 48, 24}));
  // (1741h AND 7000h) XOR 0F04h = 1F04h: a diamond, bright white on blue.
  EXPECT_EQ(backend.screen().at(4, 7), (backend::Cell{0x04, 0x1F}));
  EXPECT_EQ(con.grid().at(4, 7), (backend::Cell{'A', 0x17}));
}

// The driver's multiples of 8 are exact; anything between rounds to the
// nearest cell, a half to the even one.
TEST(PixelToCell, RoundsToTheNearestCellAndAHalfToTheEvenOne) {
  const std::pair<std::int16_t, int> cases[] = {
      {0, 1},  {8, 2},  {632, 80}, {192, 25}, {3, 1},   {4, 2},    {5, 2},
      {12, 2}, {20, 4}, {-4, 0},   {-8, 0},   {-12, 0}, {-20, -2},
  };
  for (const auto& [pixels, cell] : cases) {
    EXPECT_EQ(devices::PixelToCell(pixels), cell) << pixels;
  }
}

}  // namespace

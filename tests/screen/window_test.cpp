#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "screen/screen.h"
#include "tests/screen/rig.h"
#include "tests/support/pictures.h"

namespace {

using backend::Cell;
using backend::Clock;
using devices::kBusyWaitIteration;
using screen::SavedRegionStack;
using screen::WindowOptions;
using screen_test::Rig;
using testing_support::Attrs;
using testing_support::RowBytes;
using testing_support::Text;

// A window in attribute 70h. The other options keep their defaults, which many expectations here
// lean on: a single-line frame with corners DAh and D9h, no title, no effect and no sound.
WindowOptions Window(std::int16_t top, std::int16_t left, std::int16_t bottom, std::int16_t right) {
  WindowOptions w;
  w.top = top;
  w.left = left;
  w.bottom = bottom;
  w.right = right;
  w.attr = 0x70;
  return w;
}

// A background that differs from frame, interior and shadow in both character and attribute.
void Dots(console::Console& con) { con.grid().Fill(Cell{'.', 0x17}); }

std::vector<std::uint8_t> Trailer(const SavedRegionStack& stack) {
  const auto bytes = stack.bytes();
  // The count does not include its own two bytes. At least one entry must be on the stack, or end
  // - 6 wraps below zero.
  const std::size_t end = 2U + stack.used();
  return {bytes.begin() + static_cast<std::ptrdiff_t>(end - 6),
          bytes.begin() + static_cast<std::ptrdiff_t>(end)};
}

TEST(DrawBox, FrameStyles) {
  struct Case {
    std::int16_t style;
    const char* rows[3];
  };
  const Case cases[] = {
      {0, {"      ", "      ", "      "}},
      {1, {"\xC9\xCD\xCD\xCD\xCD\xBB", "\xBA    \xBA", "\xC8\xCD\xCD\xCD\xCD\xBC"}},
      {2, {"\xDA\xC4\xC4\xC4\xC4\xBF", "\xB3    \xB3", "\xC0\xC4\xC4\xC4\xC4\xD9"}},
      {3, {"\xD5\xCD\xCD\xCD\xCD\xB8", "\xB3    \xB3", "\xD4\xCD\xCD\xCD\xCD\xBE"}},
      {4, {"\xD6\xC4\xC4\xC4\xC4\xB7", "\xBA    \xBA", "\xD3\xC4\xC4\xC4\xC4\xBD"}},
      {5, {"\xDB\xDF\xDF\xDF\xDF\xDB", "\xDB    \xDB", "\xDB\xDC\xDC\xDC\xDC\xDB"}},
      // A caller's table, top-left clockwise to left: a b c d e f g h.
      {6, {"abbbbc", "h    d", "gffffe"}},
      {-1, {"abbbbc", "h    d", "gffffe"}},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.Pattern();
    backend::CellGrid expected = rig.con.grid();
    WindowOptions w = Window(2, 2, 4, 7);
    w.attr = 0x1F;
    w.style = c.style;
    w.custom_frame = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    screen::DrawBox(rig.con, w);
    for (int r = 0; r < 3; ++r) {
      EXPECT_EQ(RowBytes(rig.con.grid(), 2 + r, 2, 7), c.rows[r])
          << "style " << c.style << " row " << r;
      for (int col = 2; col <= 7; ++col) {
        expected.at(2 + r, col) = Cell{static_cast<std::uint8_t>(c.rows[r][col - 2]), 0x1F};
      }
    }
    EXPECT_EQ(rig.con.grid(), expected) << "style " << c.style << " wrote outside its window";
  }
}

TEST(OpenWindow, TitledWindowWithShadow) {
  Rig rig;
  Dots(rig.con);
  WindowOptions w = Window(2, 3, 5, 14);
  w.title = "Hi";
  w.title_pos = -1;
  w.effect = 4;
  SavedRegionStack stack;
  screen::OpenWindow(rig.con, w, stack);
  EXPECT_EQ(Text(rig.con.grid(), 1, 1, 7, 17),
            ".................\n"
            "..+-+Hi+-----+...\n"
            "..|          |...\n"
            "..|          |...\n"
            "..+----------+...\n"
            ".................\n"
            ".................\n");
  EXPECT_EQ(Attrs(rig.con.grid(), 1, 1, 7, 17),
            "17 17 17 17 17 17 17 17 17 17 17 17 17 17 17 17 17\n"
            "17 17 70 70 70 07 07 70 70 70 70 70 70 70 17 17 17\n"
            "17 17 70 70 70 70 70 70 70 70 70 70 70 70 08 08 17\n"
            "17 17 70 70 70 70 70 70 70 70 70 70 70 70 08 08 17\n"
            "17 17 70 70 70 70 70 70 70 70 70 70 70 70 08 08 17\n"
            "17 17 17 17 08 08 08 08 08 08 08 08 08 08 08 08 17\n"
            "17 17 17 17 17 17 17 17 17 17 17 17 17 17 17 17 17\n");
  // Rows 2-6, columns 3-16: the window and its shadow.
  EXPECT_EQ(Trailer(stack), (std::vector<std::uint8_t>{2, 1, 15, 5, 0, 0}));
  screen::RestoreRegion(rig.con, stack);
  EXPECT_EQ(rig.con.grid(), backend::CellGrid(25, Cell{'.', 0x17}));
}

TEST(DrawBox, TitlePositions) {
  struct Case {
    const char* title;
    std::int16_t pos;
    const char* top;
    const char* bottom;
  };
  const char* plain_top = "#==================#";
  const char* plain_bottom = "#==================#";
  // Title and markers form one block. In 20 columns, "AB" gives a block of 4, which starts at
  // offset 2 on the left, 20 / 2 - 4 / 2 = 8 in the centre and 20 - 4 - 2 = 14 on the right. "ABC"
  // makes a block of 5, whose half rounds down to 2, so it too starts at 8. Positions 4 to 6
  // repeat this on the bottom edge, 0 and 7 act as 1, and an empty title draws no markers.
  const Case cases[] = {
      {"AB", 1, "#=#AB#=============#", plain_bottom},
      {"AB", 2, "#=======#AB#=======#", plain_bottom},
      {"AB", 3, "#=============#AB#=#", plain_bottom},
      {"AB", 4, plain_top, "#=#AB#=============#"},
      {"AB", 5, plain_top, "#=======#AB#=======#"},
      {"AB", 6, plain_top, "#=============#AB#=#"},
      {"AB", 0, "#=#AB#=============#", plain_bottom},
      {"AB", 7, "#=#AB#=============#", plain_bottom},
      {"AB", -3, "#=============#AB#=#", plain_bottom},
      {"AB", -6, plain_top, "#=============#AB#=#"},
      {"", 1, plain_top, plain_bottom},
      {"", 5, plain_top, plain_bottom},
      {"ABC", 2, "#=======#ABC#======#", plain_bottom},
  };
  for (const Case& c : cases) {
    Rig rig;
    WindowOptions w = Window(3, 1, 5, 20);
    w.style = 1;
    w.title = c.title;
    w.title_pos = c.pos;
    screen::DrawBox(rig.con, w);
    EXPECT_EQ(Text(rig.con.grid(), 3, 1, 3, 20), std::string(c.top) + "\n")
        << "'" << c.title << "' at " << c.pos;
    EXPECT_EQ(Text(rig.con.grid(), 5, 1, 5, 20), std::string(c.bottom) + "\n")
        << "'" << c.title << "' at " << c.pos;
  }
}

// A one-character title at position 1 or 4: marker, character, marker at
// offsets 2, 3 and 4 of the edge.
TEST(DrawBox, TitleMarkers) {
  struct Case {
    std::int16_t style, pos;
    const char* cells;  // offsets 2-4 of the title's edge
  };
  const Case cases[] = {
      {0, 1, " X "},        {1, 1, "\xB5X\xC6"},  {2, 1, "\xB4X\xC3"}, {3, 4, "\xB5X\xC6"},
      {4, 4, "\xB4X\xC3"},  {5, 1, "\xDFX\xDF"},  {5, 0, "\xDFX\xDF"}, {5, 4, "\xDCX\xDC"},
      {5, 7, "\xDCX\xDC"},  {5, -4, "\xDCX\xDC"}, {9, 1, "bXb"},       {9, 4, "bXb"},
      {5, -7, "\xDCX\xDC"},
  };
  for (const Case& c : cases) {
    Rig rig;
    WindowOptions w = Window(3, 11, 8, 30);
    w.attr = 0x1F;
    w.style = c.style;
    w.title = "X";
    w.title_pos = c.pos;
    w.custom_frame = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    screen::DrawBox(rig.con, w);
    const int row = (c.pos >= 4 && c.pos <= 6) || (c.pos <= -4 && c.pos >= -6) ? 8 : 3;
    EXPECT_EQ(RowBytes(rig.con.grid(), row, 13, 15), c.cells)
        << "style " << c.style << " pos " << c.pos;
    EXPECT_EQ(rig.con.grid().at(row, 13).attr, 0x1F) << "style " << c.style << " pos " << c.pos;
    EXPECT_EQ(rig.con.grid().at(row, 15).attr, 0x1F) << "style " << c.style << " pos " << c.pos;
  }
}

TEST(DrawBox, ReversedTitleColours) {
  struct Case {
    std::int16_t attr;
    std::uint8_t title_attr;
  };
  // The high digit moves down whole, and the low digit moves up without its top bit, which in the
  // upper place would mean blinking: 9Eh gives 9 below and 14 & 7 = 6 above, so 69h. Of 170h just
  // the low byte counts.
  const Case cases[] = {{0x70, 0x07}, {0x1F, 0x71}, {0x9E, 0x69}, {0x170, 0x07}};
  for (const Case& c : cases) {
    Rig rig;
    WindowOptions w = Window(3, 1, 5, 20);
    w.attr = c.attr;
    w.title = "AB";
    w.title_pos = -2;
    screen::DrawBox(rig.con, w);
    // Centred: the block starts at offset 20 / 2 - 4 / 2 = 8.
    const std::uint8_t frame = static_cast<std::uint8_t>(c.attr & 0xFF);
    EXPECT_EQ(Text(rig.con.grid(), 3, 1, 3, 20), "+-------+AB+-------+\n") << std::hex << c.attr;
    EXPECT_EQ(rig.con.grid().at(3, 9).attr, frame) << std::hex << c.attr;
    EXPECT_EQ(rig.con.grid().at(3, 10).attr, c.title_attr) << std::hex << c.attr;
    EXPECT_EQ(rig.con.grid().at(3, 11).attr, c.title_attr) << std::hex << c.attr;
    EXPECT_EQ(rig.con.grid().at(3, 12).attr, frame) << std::hex << c.attr;
  }
}

// A title longer than the screen is cut at the screen's edge, not earlier.
TEST(DrawBox, LongTitleStopsAtTheScreen) {
  Rig rig;
  rig.Pattern();
  const backend::CellGrid before = rig.con.grid();
  WindowOptions w = Window(3, 70, 5, 80);
  w.title = std::string(30, 'T');
  w.title_pos = 1;
  screen::DrawBox(rig.con, w);
  EXPECT_EQ(RowBytes(rig.con.grid(), 3, 70, 80), "\xDA\xC4\xB4TTTTTTTT");
  EXPECT_EQ(rig.con.grid().at(4, 1), before.at(4, 1));
  // Position 2 of a narrow window starts the block left of the frame.
  w = Window(3, 1, 5, 4);
  w.title = std::string(20, 'T');
  w.title_pos = 2;
  screen::DrawBox(rig.con, w);
  EXPECT_EQ(RowBytes(rig.con.grid(), 3, 1, 4), "TTTT");
}

TEST(DrawBox, SmallBoxes) {
  struct Case {
    const char* what;
    std::int16_t top, left, bottom, right, style;
    std::vector<std::string> rows;  // from row top, columns left to right
  };
  const std::vector<Case> cases = {
      {"two rows: edges and corners only",
       3,
       5,
       4,
       9,
       2,
       {"\xDA\xC4\xC4\xC4\xBF", "\xC0\xC4\xC4\xC4\xD9"}},
      {"one row: blank interior only", 3, 5, 3, 9, 2, {"     "}},
      {"one column: the right-hand side wins", 3, 5, 5, 5, 1, {"\xBB", "\xBA", "\xBC"}},
      {"one cell", 3, 5, 3, 5, 1, {" "}},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.Pattern();
    backend::CellGrid expected = rig.con.grid();
    WindowOptions w = Window(c.top, c.left, c.bottom, c.right);
    w.style = c.style;
    screen::DrawBox(rig.con, w);
    for (std::size_t r = 0; r < c.rows.size(); ++r) {
      for (std::size_t i = 0; i < c.rows[r].size(); ++i) {
        expected.at(c.top + static_cast<int>(r), c.left + static_cast<int>(i)) =
            Cell{static_cast<std::uint8_t>(c.rows[r][i]), 0x70};
      }
    }
    EXPECT_EQ(rig.con.grid(), expected) << c.what;
  }
}

// The four shadow directions for a window at rows 5-10, columns 20-40.
TEST(OpenWindow, ShadowDirections) {
  struct Strip {
    int top, left, bottom, right;  // 1-based, inclusive
    bool Has(int r, int c) const { return r >= top && r <= bottom && c >= left && c <= right; }
  };
  struct Case {
    std::int16_t effect;
    std::vector<std::uint8_t> saved;  // trailer: left0 top0 right0 bottom0, flag
    Strip across, down;
  };
  const std::vector<Case> cases = {
      {2, {17, 3, 39, 9, 0, 0}, {4, 18, 4, 38}, {4, 18, 9, 19}},
      {3, {19, 3, 41, 9, 0, 0}, {4, 22, 4, 42}, {4, 41, 9, 42}},
      {4, {19, 4, 41, 10, 0, 0}, {11, 22, 11, 42}, {6, 41, 11, 42}},
      {5, {17, 4, 39, 10, 0, 0}, {11, 18, 11, 38}, {6, 18, 11, 19}},
      {-4, {19, 4, 41, 10, 0, 0}, {11, 22, 11, 42}, {6, 41, 11, 42}},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.Pattern();
    const backend::CellGrid before = rig.con.grid();
    WindowOptions w = Window(5, 20, 10, 40);
    w.effect = c.effect;
    SavedRegionStack stack;
    screen::OpenWindow(rig.con, w, stack);
    EXPECT_EQ(Trailer(stack), c.saved) << "effect " << c.effect;
    for (int r = 1; r <= 25; ++r) {
      for (int col = 1; col <= 80; ++col) {
        const Cell& cell = rig.con.grid().at(r, col);
        const bool window = r >= 5 && r <= 10 && col >= 20 && col <= 40;
        if (window) continue;
        const bool shadow = c.across.Has(r, col) || c.down.Has(r, col);
        EXPECT_EQ(cell,
                  (Cell{before.at(r, col).ch, shadow ? std::uint8_t{0x08} : std::uint8_t{0x1E}}))
            << "effect " << c.effect << " row " << r << " col " << col;
      }
    }
  }
}

// Shadows and saved areas that reach off the screen are cut at its edges,
// and the restore puts back exactly the screen that was there.
TEST(OpenWindow, AtTheEdgesOfTheScreen) {
  struct Case {
    const char* what;
    int rows;
    std::int16_t top, left, bottom, right, effect;
    std::vector<std::uint8_t> saved;
  };
  const std::vector<Case> cases = {
      {"lower right corner", 25, 20, 65, 25, 80, 4, {64, 19, 79, 24, 0, 0}},
      {"lower right of 50 rows", 50, 45, 65, 50, 80, -4, {64, 44, 79, 49, 0, 0}},
      {"top row, up-left", 25, 1, 10, 4, 20, 2, {7, 0, 19, 3, 0, 0}},
      {"top-left corner, up-left", 25, 1, 1, 5, 10, 2, {0, 0, 9, 4, 0, 0}},
      {"left edge, down-left", 25, 10, 1, 15, 10, 5, {0, 9, 9, 15, 0, 0}},
      {"right edge, up-right", 25, 10, 75, 15, 80, 3, {74, 8, 79, 14, 0, 0}},
  };
  for (const Case& c : cases) {
    Rig rig;
    if (c.rows != 25) rig.con.SetScreenSize(80, c.rows);
    rig.Pattern();
    const backend::CellGrid before = rig.con.grid();
    WindowOptions w = Window(c.top, c.left, c.bottom, c.right);
    w.effect = c.effect;
    SavedRegionStack stack;
    screen::OpenWindow(rig.con, w, stack);
    EXPECT_EQ(Trailer(stack), c.saved) << c.what;
    EXPECT_EQ(rig.con.grid().at(c.top, c.left), (Cell{0xDA, 0x70})) << c.what;
    screen::RestoreRegion(rig.con, stack);
    EXPECT_EQ(rig.con.grid(), before) << c.what;
  }
}

TEST(OpenWindow, EffectValues) {
  struct Case {
    std::int16_t effect;
    bool explodes, shadow;
  };
  // A negative effect explodes, and a size of 2 to 5 casts a shadow, independently of each other.
  // -32768 has no positive counterpart in 16 bits and must still count as an explosion without a
  // shadow.
  const Case cases[] = {{-1, true, false}, {0, false, false},    {1, false, false},
                        {6, false, false}, {-6, true, false},    {4, false, true},
                        {-5, true, true},  {-32768, true, false}};
  for (const Case& c : cases) {
    Rig rig;
    WindowOptions w = Window(5, 10, 10, 30);  // 6 rows
    w.effect = c.effect;
    SavedRegionStack stack;
    screen::OpenWindow(rig.con, w, stack);
    // Without an explosion the window is drawn without a pause.
    if (c.explodes) {
      EXPECT_GT(rig.backend.elapsed(), 4096 * kBusyWaitIteration) << "effect " << c.effect;
    } else {
      EXPECT_EQ(rig.backend.elapsed(), Clock::duration::zero()) << "effect " << c.effect;
    }
    // Nothing else in this picture uses attribute 08h, so a single such cell proves a shadow.
    bool shaded = false;
    for (const Cell& cell : rig.con.grid().cells()) shaded = shaded || cell.attr == 0x08;
    EXPECT_EQ(shaded, c.shadow) << "effect " << c.effect;
  }
}

// Keeps every frame shown, to follow an explosion step by step.
struct FrameRecorder : headless::HeadlessBackend {
  void Present(const backend::Frame& frame) override {
    HeadlessBackend::Present(frame);
    frames.push_back(frame.grid);
  }
  std::vector<backend::CellGrid> frames;
};

// The framed boxes shown, in order: top-left and bottom-right corner cells
// of every frame that shows exactly one box.
std::vector<std::tuple<int, int, int, int>> BoxesShown(
    const std::vector<backend::CellGrid>& frames) {
  std::vector<std::tuple<int, int, int, int>> boxes;
  for (const backend::CellGrid& frame : frames) {
    std::vector<std::pair<int, int>> top_left, bottom_right;
    for (int r = 1; r <= frame.rows(); ++r) {
      for (int c = 1; c <= 80; ++c) {
        if (frame.at(r, c).ch == 0xDA) top_left.emplace_back(r, c);
        if (frame.at(r, c).ch == 0xD9) bottom_right.emplace_back(r, c);
      }
    }
    if (top_left.size() != 1 || bottom_right.size() != 1) continue;
    const auto box = std::make_tuple(top_left[0].first, top_left[0].second, bottom_right[0].first,
                                     bottom_right[0].second);
    if (boxes.empty() || boxes.back() != box) boxes.push_back(box);
  }
  return boxes;
}

// A window that does not explode shows nothing until the next frame, and
// that frame holds it whole: frame, blank inside, shadow and title.
TEST(OpenWindow, AWindowThatDoesNotExplodeReachesTheScreenInOneFrame) {
  Rig<FrameRecorder> rig;
  Dots(rig.con);
  rig.con.Present();
  WindowOptions w = Window(2, 4, 5, 12);
  w.effect = 4;
  w.title = "Hi";
  w.title_pos = 1;
  SavedRegionStack stack;
  screen::OpenWindow(rig.con, w, stack);
  EXPECT_EQ(rig.backend.frames.size(), 1U) << "no frame while drawing";
  EXPECT_EQ(rig.backend.elapsed(), Clock::duration::zero());
  rig.con.Present();
  ASSERT_EQ(rig.backend.frames.size(), 2U);
  const backend::CellGrid& shown = rig.backend.frames.back();
  EXPECT_EQ(Text(shown, 1, 3, 7, 15),
            ".............\n"
            ".+-+Hi+--+...\n"
            ".|       |...\n"
            ".|       |...\n"
            ".+-------+...\n"
            ".............\n"
            ".............\n");
  EXPECT_EQ(Attrs(shown, 1, 3, 7, 15),
            "17 17 17 17 17 17 17 17 17 17 17 17 17\n"
            "17 70 70 70 70 70 70 70 70 70 17 17 17\n"
            "17 70 70 70 70 70 70 70 70 70 08 08 17\n"
            "17 70 70 70 70 70 70 70 70 70 08 08 17\n"
            "17 70 70 70 70 70 70 70 70 70 08 08 17\n"
            "17 17 17 08 08 08 08 08 08 08 08 08 17\n"
            "17 17 17 17 17 17 17 17 17 17 17 17 17\n");
}

// 12 rows by 30 columns grow by 2 rows and 5 columns a step: the centre
// cell, 5 x 11, 9 x 21, then the whole window.
TEST(OpenWindow, ExplosionStepsAndDuration) {
  Rig<FrameRecorder> rig;
  Dots(rig.con);
  WindowOptions w = Window(5, 10, 16, 39);
  w.effect = -1;
  SavedRegionStack stack;
  screen::OpenWindow(rig.con, w, stack);

  using Box = std::tuple<int, int, int, int>;
  EXPECT_EQ(BoxesShown(rig.backend.frames),
            (std::vector<Box>{{8, 19, 12, 29}, {6, 14, 14, 34}, {5, 10, 16, 39}}));
  // The centre cell was shown blank before any box had a frame.
  bool centre_first = false;
  for (const backend::CellGrid& frame : rig.backend.frames) {
    if (frame.at(10, 24) == (Cell{' ', 0x70})) {
      centre_first = frame.at(8, 19).ch == '.';
      break;
    }
  }
  EXPECT_TRUE(centre_first);

  EXPECT_EQ(Text(rig.con.grid(), 4, 9, 17, 40),
            "................................\n"
            ".+----------------------------+.\n"
            ".|                            |.\n"
            ".|                            |.\n"
            ".|                            |.\n"
            ".|                            |.\n"
            ".|                            |.\n"
            ".|                            |.\n"
            ".|                            |.\n"
            ".|                            |.\n"
            ".|                            |.\n"
            ".|                            |.\n"
            ".+----------------------------+.\n"
            "................................\n");
  // Four draw steps paced by 50, 46, 42 and 39 blankings, each with two
  // tone steps of 2 x 2,048 iterations: 32,945 iterations, 329.45 ms.
  EXPECT_EQ(rig.backend.elapsed(), (177 + 8 * 4096) * kBusyWaitIteration);
  EXPECT_TRUE(rig.backend.tones().empty());
  EXPECT_EQ(Trailer(stack)[4], 0);
}

TEST(OpenWindow, ExplosionToneRun) {
  struct Case {
    const char* what;
    std::int16_t top, left, bottom, right;
    std::vector<int> divisors;
    long iterations;
  };
  const std::vector<Case> cases = {
      // Eight tone steps end at divisor 0, so no closing run follows.
      {"12 x 30", 5, 10, 16, 39, {700, 600, 500, 400, 300, 200, 100, 0}, 177 + 8 * 4096},
      // Two draw steps leave divisor 400: the closing run goes on below 0.
      {"3 x 3", 5, 10, 7, 12, {700, 600, 500, 400, 300, 200, 100, 0, -100}, 50 + 48 + 9 * 4096},
  };
  for (const Case& c : cases) {
    Rig rig;
    WindowOptions w = Window(c.top, c.left, c.bottom, c.right);
    w.effect = -1;
    w.sound = 1;
    SavedRegionStack stack;
    screen::OpenWindow(rig.con, w, stack);
    const auto& tones = rig.backend.tones();
    ASSERT_EQ(tones.size(), 2 * c.divisors.size()) << c.what;
    for (std::size_t i = 0; i < c.divisors.size(); ++i) {
      const double divisor = static_cast<std::uint16_t>(c.divisors[i]);
      EXPECT_DOUBLE_EQ(tones[2 * i].hz, devices::kTimerHz / (divisor == 0 ? 65536 : divisor))
          << c.what << " tone " << i;
      EXPECT_EQ(tones[2 * i + 1].hz, 0.0) << c.what << " tone " << i;
      EXPECT_EQ(tones[2 * i + 1].at - tones[2 * i].at, 2048 * kBusyWaitIteration) << c.what;
    }
    EXPECT_EQ(rig.backend.elapsed(), c.iterations * kBusyWaitIteration) << c.what;
    EXPECT_EQ(Trailer(stack)[4], 1) << c.what << ": marked for the closing sweep";
  }
}

TEST(OpenWindow, SoundModes) {
  struct Case {
    std::int16_t sound, effect;
    bool beep;
    int bells;
    std::uint8_t flag;
    bool tone_run;
  };
  const Case cases[] = {
      {0, 0, false, 0, 0, false},      {1, 0, false, 0, 0, false},       {1, -1, false, 0, 1, true},
      {0x0201, -1, false, 0, 1, true}, {0x0100, -1, false, 0, 0, false}, {2, 0, true, 0, 0, false},
      {2, -1, true, 0, 0, false},      {0x0102, 4, true, 0, 0, false},   {3, 0, false, 1, 0, false},
      {3, -1, false, 1, 0, false},
  };
  for (const Case& c : cases) {
    Rig rig;
    WindowOptions w = Window(5, 10, 10, 30);
    w.sound = c.sound;
    w.effect = c.effect;
    SavedRegionStack stack;
    screen::OpenWindow(rig.con, w, stack);
    const auto& tones = rig.backend.tones();
    const std::size_t beep_records = c.beep ? 2 : 0;
    EXPECT_EQ(tones.size() > beep_records, c.tone_run)
        << "sound " << c.sound << " effect " << c.effect;
    if (c.beep) {
      ASSERT_GE(tones.size(), 2U);
      const auto& start = tones[tones.size() - 2];
      const auto& stop = tones.back();
      EXPECT_DOUBLE_EQ(start.hz, devices::kTimerHz / 880) << "sound " << c.sound;
      EXPECT_EQ(stop.hz, 0.0);
      EXPECT_EQ(stop.at - start.at, 1600 * kBusyWaitIteration) << "sound " << c.sound;
      EXPECT_EQ(stop.at, rig.backend.elapsed()) << "the beep comes last";
    }
    EXPECT_EQ(rig.backend.bells(), c.bells) << "sound " << c.sound << " effect " << c.effect;
    EXPECT_EQ(Trailer(stack)[4], c.flag) << "sound " << c.sound << " effect " << c.effect;
  }
}

// An exploding window without tones takes as long as the opening with
// them, silently; without a tone generator the tones are silent too.
TEST(OpenWindow, SilentExplosionKeepsItsLength) {
  Clock::duration with_tones{}, silent{}, no_device{};
  for (int run = 0; run < 3; ++run) {
    Rig rig;
    // The third run asks for tones that cannot sound: they must keep their length and not be
    // replaced by bells.
    if (run == 2) rig.backend.set_tones_available(false);
    WindowOptions w = Window(5, 10, 16, 39);
    w.effect = -1;
    w.sound = run == 1 ? 0 : 1;
    SavedRegionStack stack;
    screen::OpenWindow(rig.con, w, stack);
    (run == 0 ? with_tones : run == 1 ? silent : no_device) = rig.backend.elapsed();
    if (run == 2) {
      EXPECT_EQ(rig.backend.bells(), 0);
    }
  }
  EXPECT_EQ(silent, with_tones);
  EXPECT_EQ(no_device, with_tones);
}

// Only the corner of a window reaching far past the screen is drawn.
TEST(DrawBox, HugeWindowDrawsOnlyWhatIsOnTheScreen) {
  for (const std::int16_t effect : std::initializer_list<std::int16_t>{4, -4}) {
    Rig rig;
    rig.Pattern();
    const backend::CellGrid before = rig.con.grid();
    WindowOptions w = Window(20, 70, 32767, 32767);
    w.effect = effect;
    w.title = "Far";
    w.title_pos = 6;
    screen::DrawBox(rig.con, w);
    EXPECT_EQ(Text(rig.con.grid(), 20, 70, 25, 80),
              "+----------\n"
              "|          \n"
              "|          \n"
              "|          \n"
              "|          \n"
              "|          \n")
        << "effect " << effect;
    EXPECT_EQ(rig.con.grid().at(19, 70), before.at(19, 70)) << "effect " << effect;
    EXPECT_EQ(rig.con.grid().at(25, 69), before.at(25, 69)) << "effect " << effect;
  }
}

TEST(DrawBox, InvertedRectangleDrawsNothing) {
  Rig rig;
  rig.Pattern();
  const backend::CellGrid before = rig.con.grid();
  WindowOptions w = Window(10, 10, 5, 20);
  w.effect = -4;
  w.title = "T";
  screen::DrawBox(rig.con, w);
  EXPECT_EQ(rig.con.grid(), before);
}

}  // namespace

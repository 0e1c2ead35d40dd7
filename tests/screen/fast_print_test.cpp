#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/screen.h"
#include "tests/screen/rig.h"
#include "tests/support/pictures.h"

namespace {

using backend::Cell;
using screen_test::Rig;

struct PrintCase {
  const char* name;
  std::string text;
  std::int16_t row, col, attr;
  // Cells expected to change: (row, col, char); all take the low byte of attr.
  std::vector<std::tuple<int, int, char>> cells;
};

TEST(FastPrint, WritesOnlyTheCellsItNames) {
  const std::vector<PrintCase> cases = {
      {"plain", "Hi", 3, 5, 0x70, {{3, 5, 'H'}, {3, 6, 'i'}}},
      {"runs on into the next row", "AB", 1, 80, 0x70, {{1, 80, 'A'}, {2, 1, 'B'}}},
      {"only the low byte of attr", "x", 2, 2, 0x370, {{2, 2, 'x'}}},
      {"control codes are glyphs",
       std::string("\x07\x0D", 2),
       4,
       1,
       0x07,
       {{4, 1, '\x07'}, {4, 2, '\x0D'}}},
      {"past the last cell is dropped", "XYZ", 25, 79, 0x4F, {{25, 79, 'X'}, {25, 80, 'Y'}}},
      {"before the first cell is dropped", "abcd", 0, 79, 0x4F, {{1, 1, 'c'}, {1, 2, 'd'}}},
      {"left of column 1 runs back a row", "pq", 3, 0, 0x4F, {{3, 1, 'q'}, {2, 80, 'p'}}},
      {"far below the screen", "zz", 30000, 1, 0x4F, {}},
      {"far above the screen", "zz", -30000, 1, 0x4F, {}},
      {"empty", "", 5, 5, 0x4F, {}},
  };
  for (const PrintCase& c : cases) {
    Rig rig;
    rig.Pattern();
    backend::CellGrid expected = rig.con.grid();
    for (const auto& [r, col, ch] : c.cells) {
      expected.at(r, col) =
          Cell{static_cast<std::uint8_t>(ch), static_cast<std::uint8_t>(c.attr & 0xFF)};
    }
    const backend::CursorPos cursor = rig.con.cursor();
    screen::FastPrint(rig.con, c.text, c.row, c.col, c.attr);
    EXPECT_EQ(rig.con.grid(), expected) << c.name;
    EXPECT_EQ(rig.con.cursor(), cursor) << c.name;
    EXPECT_EQ(rig.backend.bells(), 0) << c.name;
  }
}

TEST(FastPrint, ReachesTheLastRowOfATallScreen) {
  Rig rig;
  rig.con.SetScreenSize(80, 50);
  // Three letters from column 78 end exactly in the last cell; a limit fixed at 25 rows would drop
  // them.
  screen::FastPrint(rig.con, "end", 50, 78, 0x1F);
  EXPECT_EQ(testing_support::RowBytes(rig.con.grid(), 50, 78, 80), "end");
  EXPECT_EQ(rig.con.grid().at(50, 80).attr, 0x1F);
}

TEST(VideoKind, FollowsTheScreen) {
  for (const bool colour : {true, false}) {
    Rig rig;
    rig.backend.colour = colour;
    // Neither of the expected values, so a call that stores nothing fails.
    std::int16_t kind = -1;
    screen::VideoKind(rig.con, kind);
    EXPECT_EQ(kind, colour ? 4 : 0) << "colour " << colour;
  }
}

}  // namespace

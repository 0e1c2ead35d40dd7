// Printing, line ends and the text window, numbers, tabs, the cursor, the
// colours and the screen size.
#include <gtest/gtest.h>

#include "tests/console/console_fixture.h"

namespace console {

using backend::Cell;
using backend::CursorPos;
using base::FatalError;

namespace {

using ScreenText = ConsoleTest;

// Rows 1 to 24 scroll on the 25-row screen, so a block of four lines begun on row 23 cannot stay
// where it was printed.
TEST_F(ScreenText, HeaderLinesFromRow23ScrollToRows20To23On25Rows) {
  NumberRows();
  con.MoveCursor(23, 1);
  for (const char* line : {"one", "two", "three", "four"}) {
    con.TabTo(4);
    con.PrintText(line);
    con.EndLine();
  }
  // Three of the four line ends were given on row 24 and each scrolled rows
  // 1 to 24; row 25 lies outside the window and kept its text.
  EXPECT_EQ(Rows(1, 1), "r4\n");
  // The three scrolls carry "one" from row 23 up to row 20 and r22 to row 19. The last line end
  // leaves row 24 blank, which is the empty line before r25.
  EXPECT_EQ(Rows(19, 25), "r22\n   one\n   two\n   three\n   four\n\nr25\n");
  EXPECT_EQ(con.cursor(), (CursorPos{24, 1}));
}

// With 43 rows the window's bottom lies below all four lines, so the same calls end on row 27
// without a scroll.
TEST_F(ScreenText, HeaderLinesStayOnRows23To26On43Rows) {
  con.SetScreenSize(80, 43);
  con.MoveCursor(23, 1);
  for (const char* line : {"one", "two", "three", "four"}) {
    con.TabTo(4);
    con.PrintText(line);
    con.EndLine();
  }
  EXPECT_EQ(Rows(22, 27), "\n   one\n   two\n   three\n   four\n\n");
  EXPECT_EQ(con.cursor(), (CursorPos{27, 1}));
}

TEST_F(ScreenText, LineEndOnLastRowScrollsTheWindowAndKeepsTheLastRow) {
  NumberRows();
  con.SetColors(7, 1);
  // The cursor may be put on the last row although that row never scrolls. A line end given there
  // scrolls the rows above and puts the cursor on row 24, not back on row 25.
  con.MoveCursor(25, 10);
  con.PrintText("end");
  con.EndLine();
  EXPECT_EQ(con.cursor(), (CursorPos{24, 1}));
  EXPECT_EQ(Rows(1, 1), "r2\n");
  EXPECT_EQ(Rows(23, 25), "r24\n\nr25      end\n");
  // The blank row scrolled in takes the current colours.
  EXPECT_EQ(con.grid().at(24, 1), (Cell{' ', 0x17}));
}

TEST_F(ScreenText, EightyCharactersThenLineEndGiveOneLineEnd) {
  con.MoveCursor(5, 1);
  con.PrintText(std::string(80, 'x'));
  // Column 81 means that the row is full but the move to the next row is still pending. Wrapping
  // at once would make the following line end skip a row.
  EXPECT_EQ(con.cursor(), (CursorPos{5, 81}));
  con.EndLine();
  EXPECT_EQ(con.cursor(), (CursorPos{6, 1}));

  // Without the line end, the next character starts the next row.
  con.MoveCursor(10, 79);
  // "a" and "b" fill columns 79 and 80. Only "c" makes the pending move, and it lands in column 1
  // of row 11.
  con.PrintText("abc");
  EXPECT_EQ(Rows(10, 11), std::string(78, ' ') + "ab\nc\n");
  EXPECT_EQ(con.cursor(), (CursorPos{11, 2}));
}

TEST_F(ScreenText, PrintingPastTheEndOfTheLastRowsScrollsOntoTheWindowBottom) {
  NumberRows();
  con.MoveCursor(25, 79);
  // "c" no longer fits on row 25, so the line end before it scrolls rows 1 to 24 and "c" goes to
  // row 24, while "ab" stays where it was printed.
  con.PrintText("abc");
  EXPECT_EQ(Rows(23, 25), "r24\nc\nr25" + std::string(75, ' ') + "ab\n");
  EXPECT_EQ(Rows(1, 1), "r2\n");
}

TEST_F(ScreenText, PrintNumberFormat) {
  const std::pair<std::int16_t, std::string> cases[] = {
      {0, " 0 "},    {5, " 5 "},         {8224, " 8224 "},
      {-12, "-12 "}, {32767, " 32767 "}, {-32768, "-32768 "},
  };
  for (const auto& [number, text] : cases) {
    con.ClearScreen();
    con.PrintNumber(number);
    EXPECT_EQ(testing_support::RowBytes(con.grid(), 1, 1, static_cast<int>(text.size())), text)
        << number;
    EXPECT_EQ(con.cursor().col, static_cast<int>(text.size()) + 1) << number;
  }
}

TEST_F(ScreenText, TabTo) {
  struct Case {
    int from_col;
    int n;
    int row_after;  // from row 3
    int col_after;
  };
  const Case cases[] = {
      {1, 4, 3, 4},                    // three blanks
      {10, 4, 4, 4},                   // past the target: line end, then three blanks
      {4, 4, 3, 4},                    // already there: nothing
      {1, 0, 3, 1},                    // below 1 counts as 1
      {5, -7, 4, 1}, {1, 81, 3, 1},    // ((n - 1) mod 80) + 1
      {1, 84, 3, 4}, {81, 80, 4, 80},  // after the last column is past every target
  };
  for (const auto& c : cases) {
    con.SetColors(7, 0);
    con.ClearScreen();
    con.MoveCursor(3, 1);
    con.PrintText(std::string(static_cast<std::size_t>(c.from_col - 1), 'x'));
    con.SetColors(7, 1);
    con.TabTo(c.n);
    EXPECT_EQ(con.cursor(), (CursorPos{c.row_after, c.col_after}))
        << "from column " << c.from_col << ", TabTo(" << c.n << ")";
    // What the tab printed are blanks in the current colours.
    if (c.col_after > 1 && (c.row_after != 3 || c.col_after > c.from_col)) {
      EXPECT_EQ(con.grid().at(c.row_after, c.col_after - 1), (Cell{' ', 0x17}))
          << "from column " << c.from_col << ", TabTo(" << c.n << ")";
    }
  }
}

TEST_F(ScreenText, MoveCursorChecksRowAndColumn) {
  struct Case {
    std::optional<int> row;
    std::optional<int> col;
    bool ok;
  };
  const Case cases[] = {
      {1, 1, true},  {24, 80, true}, {25, 1, true}, {0, 1, false}, {26, 1, false},  {-1, 1, false},
      {1, 0, false}, {1, 81, false}, {{}, 7, true}, {9, {}, true}, {{}, 81, false}, {26, {}, false},
  };
  for (const auto& c : cases) {
    con.MoveCursor(5, 5);
    const auto label = testing::PrintToString(c.row) + ", " + testing::PrintToString(c.col);
    if (c.ok) {
      con.MoveCursor(c.row, c.col);
      EXPECT_EQ(con.cursor(), (CursorPos{c.row.value_or(5), c.col.value_or(5)})) << label;
    } else {
      try {
        con.MoveCursor(c.row, c.col);
        ADD_FAILURE() << label << ": accepted";
      } catch (const FatalError& error) {
        EXPECT_EQ(error.error(), base::Error::IllegalFunctionCall) << label;
      }
      EXPECT_EQ(con.cursor(), (CursorPos{5, 5})) << label;
    }
  }
}

TEST_F(ScreenText, SetScreenSizeAcceptsOnly80By25Or43Or50) {
  const std::pair<int, int> refused[] = {{40, 25}, {132, 25}, {80, 24}, {80, 30}, {80, 0}};
  for (const auto& [columns, rows] : refused) {
    try {
      con.SetScreenSize(columns, rows);
      ADD_FAILURE() << columns << " x " << rows << " accepted";
    } catch (const FatalError& error) {
      EXPECT_EQ(error.error(), base::Error::IllegalFunctionCall);
    }
    EXPECT_EQ(con.rows(), 25);
  }
  for (const int rows : {43, 50, 25}) {
    con.SetScreenSize(80, rows);
    EXPECT_EQ(con.rows(), rows);
    EXPECT_EQ(con.grid().rows(), rows);
  }
}

TEST_F(ScreenText, ChangingTheSizeClearsHomesAndResetsTheWindow) {
  con.PrintText("old");
  con.SetColors(14, 1);
  con.MoveCursor(20, 20);
  con.SetScreenSize(80, 50);
  EXPECT_EQ(con.cursor(), (CursorPos{1, 1}));
  EXPECT_EQ(con.grid(), backend::CellGrid(50, Cell{' ', 0x1E}));
  // The window is now rows 1 to 49.
  con.MoveCursor(49, 1);
  con.EndLine();
  EXPECT_EQ(con.cursor(), (CursorPos{49, 1}));
  con.MoveCursor(48, 1);
  con.EndLine();
  EXPECT_EQ(con.cursor(), (CursorPos{49, 1}));

  // An unchanged size changes nothing.
  con.PrintText("kept");
  con.SetScreenSize(80, 50);
  EXPECT_EQ(Rows(49, 49), "kept\n");
  EXPECT_EQ(con.cursor(), (CursorPos{49, 5}));
}

TEST_F(ScreenText, ChangingTheSizeTellsTheMouseDriver) {
  std::int16_t ax = 0, bx = 0, cx = 0, dx = 0;
  con.mouse().Call(ax, bx, cx, dx);  // reset
  con.SetScreenSize(80, 50);
  // The back end takes a cell position, and the driver sees it only after WaitForInput has taken
  // in the event.
  backend.Mouse(80, 50, 0);
  con.WaitForInput();
  ax = 3;
  con.mouse().Call(ax, bx, cx, dx);
  // Function 3 reports the position in units of 8 per cell, counted from 0: (80 - 1) * 8 = 632
  // across and (50 - 1) * 8 = 392 down.
  EXPECT_EQ(cx, 632);
  EXPECT_EQ(dx, 392);  // row 50 is on the screen
}

TEST_F(ScreenText, ColoursMakeTheAttribute) {
  struct Case {
    std::optional<int> foreground;
    std::optional<int> background;
    std::uint8_t attr;
  };
  // Applied one after another: a left-out colour keeps its value.
  const Case cases[] = {
      {14, 1, 0x1E}, {7, {}, 0x17},  {{}, 0, 0x07}, {0, 7, 0x70},
      {8, 7, 0x78},  {{}, 15, 0x78}, {23, 1, 0x97},
  };
  for (const auto& c : cases) {
    con.SetColors(c.foreground, c.background);
    con.ClearScreen();
    con.PrintText("a");
    EXPECT_EQ(con.grid().at(1, 1), (Cell{'a', c.attr}))
        << testing::PrintToString(c.foreground) << " on " << testing::PrintToString(c.background);
    EXPECT_EQ(con.grid().at(25, 80), (Cell{' ', c.attr}));
  }
  const std::pair<int, int> refused[] = {{32, 0}, {-1, 0}, {7, 16}, {7, -1}};
  for (const auto& [foreground, background] : refused) {
    EXPECT_THROW(con.SetColors(foreground, background), FatalError)
        << foreground << " on " << background;
  }
}

TEST_F(ScreenText, ClearScreenFillsEveryRowAndHomes) {
  NumberRows();
  con.SetColors(7, 1);
  con.ClearScreen();
  EXPECT_EQ(con.grid(), backend::CellGrid(25, Cell{' ', 0x17}));
  EXPECT_EQ(con.cursor(), (CursorPos{1, 1}));
}

TEST_F(ScreenText, ControlCodesActAndOtherCodesAreGlyphs) {
  struct Case {
    std::string text;
    std::string rows_2_to_4;
    CursorPos cursor;
  };
  // Each printed from row 3, column 5, on a screen with "r1" to "r25".
  const Case cases[] = {
      {"a\rb", "r2\nr3  a\nb4\n", {4, 2}},
      {"a\nb", "r2\nr3  a\nb4\n", {4, 2}},
      {"a\tb", "r2\nr3  a   b\nr4\n", {3, 10}},
      {"\x1c\x1c"
       "a\x1d\x1d"
       "b",
       "r2\nr3   ba\nr4\n",
       {3, 7}},
      {"\x1e"
       "a\x1f\x1f"
       "b",
       "r2  a\nr3\nr4   b\n",
       {4, 7}},
      {"\x0b"
       "a",
       "r2\nr3\nr4\n",
       {1, 2}},
      {std::string("\x01\x00\x7f\xdb", 4), "r2\nr3  ? ?@\nr4\n", {3, 9}},
  };
  for (const auto& c : cases) {
    con.ClearScreen();
    NumberRows();
    con.MoveCursor(3, 5);
    con.PrintText(c.text);
    EXPECT_EQ(Rows(2, 4), c.rows_2_to_4) << testing::PrintToString(c.text);
    EXPECT_EQ(con.cursor(), c.cursor) << testing::PrintToString(c.text);
  }
  // Code 0 is a cell of its own, shown as a blank glyph.
  EXPECT_EQ(con.grid().at(3, 6).ch, 0);

  con.PrintText("\x07");
  EXPECT_EQ(backend.bells(), 1);
  con.PrintText("x\x0c");
  EXPECT_EQ(Rows(1, 25), std::string(25, '\n'));
  EXPECT_EQ(con.cursor(), (CursorPos{1, 1}));
}

TEST_F(ScreenText, PrintGlyphsShowsEveryByteAsACellAndActsOnNone) {
  NumberRows();
  con.MoveCursor(3, 76);
  // The length is given because the zero byte would otherwise end the string before "z".
  const std::string bytes("\x07\x0c\r\n\x1b\t\x00z", 8);
  con.PrintGlyphs(bytes);
  EXPECT_EQ(backend.bells(), 0);
  EXPECT_EQ(Rows(2, 2), "r2\n");
  // Five cells on row 3 from column 76, then the C + 1 rule: a line end
  // before the sixth.
  for (int i = 0; i < 8; ++i) {
    // Index 4 is the last cell on row 3, in column 80; index 5 falls in column 1 of row 4 and
    // index 7 in column 3.
    const CursorPos at = i < 5 ? CursorPos{3, 76 + i} : CursorPos{4, i - 4};
    EXPECT_EQ(con.grid().at(at.row, at.col).ch, static_cast<std::uint8_t>(bytes[i])) << i;
  }
  EXPECT_EQ(con.cursor(), (CursorPos{4, 4}));
  EXPECT_EQ(Rows(5, 5), "r5\n");
}

}  // namespace
}  // namespace console

#include "terminal/renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/cp437.h"
#include "tests/terminal/vt_model.h"

namespace {

using backend::Cell;
using backend::CellGrid;
using backend::CursorPos;
using backend::Frame;
using terminal::Charset;
using terminal::ColourDepth;
using terminal::LineDrawing;
using terminal::Renderer;
using terminal::TerminalCaps;

// The PC's colour bits are blue 1, green 2, red 4; ANSI's are red 1, green
// 2, blue 4: the same colour with red and blue trading places.
int AnsiOf(int pc) { return (pc & 1) << 2 | (pc & 2) | (pc & 4) >> 2; }

// The PC's own colours: 0xAA for each colour bit, 0x55 more for each
// component of a bright one, and brown (6) with its green halved.
int PcRgbOf(int pc) {
  // Bright yellow (14) works out as red 0xAA + 0x55, green 0xAA + 0x55 and blue 0 + 0x55, which is
  // 0xFFFF55.
  const int bright = (pc & 8) ? 0x55 : 0;
  const int red = ((pc & 4) ? 0xAA : 0) + bright;
  // The test is for exactly 6, so bright yellow, which is 6 with the bright bit, keeps its full
  // green.
  const int green = pc == 6 ? 0x55 : ((pc & 2) ? 0xAA : 0) + bright;
  const int blue = ((pc & 1) ? 0xAA : 0) + bright;
  return red << 16 | green << 8 | blue;
}

// The colours of the 256-colour palette nearest to each PC colour (its
// 6 x 6 x 6 cube and grey ramp, as xterm defines them).
constexpr int kPalette[16] = {16,  19, 34, 37, 124, 127, 130, 248,
                              240, 63, 83, 87, 203, 207, 227, 231};

// The defaults describe a terminal without coloured erasing or ECH, but with scroll regions and
// the theme's colours. ich and dch are not set here and keep what TerminalCaps gives them; tests
// that want them off clear them afterwards.
TerminalCaps Caps(int colours, int rows, int cols, bool bce = false, bool ech = false,
                  bool scroll_region = true, ColourDepth depth = ColourDepth::kTheme) {
  TerminalCaps caps;
  caps.depth = depth;
  caps.colours = colours;
  caps.rows = rows;
  caps.cols = cols;
  caps.bce = bce;
  caps.ech = ech;
  caps.scroll_region = scroll_region;
  return caps;
}

// What the terminal shows for a code page 437 character: the character, or
// the stand-in the terminal's set draws it with.
char32_t Shows(const TerminalCaps& caps, std::uint8_t code) {
  return caps.charset ? caps.charset->glyph(code).shows : base::Cp437ToUnicode(code);
}

// Row and column count from 1. Nothing clips or wraps the text, so the caller must keep it within
// the 80 columns. Each char is stored as a code page 437 code, which is why box characters are
// passed as escapes such as "\xDA".
void Put(CellGrid& grid, int row, int col, std::string_view text, std::uint8_t attr) {
  for (char ch : text) grid.at(row, col++) = Cell{static_cast<std::uint8_t>(ch), attr};
}

std::string Describe(const vt_model::ModelCell& cell) {
  return "U+" + std::to_string(static_cast<unsigned>(cell.ch)) + " fg " + std::to_string(cell.fg) +
         " bg " + std::to_string(cell.bg) + (cell.bold ? " bold" : "") +
         (cell.reverse ? " reverse" : "");
}

// Empty when the model terminal shows exactly what the frame asks for: the
// grid at the top left (with the notice in the last row of a terminal too
// small for it), the terminal's own blank colours everywhere else, and the
// cursor only where the frame puts it.
std::string Mismatch(const vt_model::Terminal& term, const Frame& frame, const TerminalCaps& caps) {
  const int grid_rows = frame.grid.rows();
  const bool small = term.rows() < grid_rows || term.cols() < 80;
  const int shown_rows = small ? std::min(grid_rows, term.rows() - 1) : grid_rows;
  const std::string notice = terminal::SizeNotice(grid_rows, term.rows(), term.cols());
  for (int r = 0; r < term.rows(); ++r) {
    for (int c = 0; c < term.cols(); ++c) {
      const vt_model::ModelCell& got = term.at(r, c);
      std::optional<Cell> want;
      if (r < shown_rows && c < 80) want = frame.grid.at(r + 1, c + 1);
      if (small && r == term.rows() - 1 && c < 80) {
        const auto ch =
            c < static_cast<int>(notice.size()) ? notice[static_cast<std::size_t>(c)] : ' ';
        want = Cell{static_cast<std::uint8_t>(ch), terminal::kNoticeAttr};
      }
      const std::string where =
          "row " + std::to_string(r + 1) + " col " + std::to_string(c + 1) + ": ";
      if (!want) {
        if (got.ch != U' ' || got.bg != -1 || got.reverse)
          return where + Describe(got) + ", want the terminal's blank";
        continue;
      }
      const bool blank = want->ch == ' ' || want->ch == 0;
      if (caps.depth == ColourDepth::kBlackAndWhite) {
        // The terminal's own colours: light backgrounds reversed, bright
        // foregrounds bold, text in its background's colour hidden.
        const int pc_bg = (want->attr >> 4) & 7, pc_fg = want->attr & 15;
        const bool reverse = pc_bg == 2 || pc_bg == 3 || pc_bg == 6 || pc_bg == 7;
        const bool shown = !blank && pc_fg != pc_bg;
        const bool ok = got.fg == -1 && got.bg == -1 && got.reverse == reverse &&
                        got.ch == (shown ? base::Cp437ToUnicode(want->ch) : U' ') &&
                        (shown ? got.bold == (pc_fg >= 9) : !(reverse && got.bold));
        if (!ok)
          return where + Describe(got) + ", want code " + std::to_string(want->ch) + " attr " +
                 std::to_string(want->attr) + " in black and white";
        continue;
      }
      if (got.reverse) return where + Describe(got) + ": reverse video";
      const int bg = AnsiOf((want->attr >> 4) & 7);
      const int fg_colour = AnsiOf(want->attr & 7);
      const bool bright = (want->attr & 8) != 0;
      // The colours other than the theme's, as the model keeps them.
      const auto exact = [&](int pc) {
        return caps.depth == ColourDepth::k256 ? 256 + kPalette[pc]
                                               : vt_model::kRgbColour | PcRgbOf(pc);
      };
      const bool theme = caps.depth == ColourDepth::kTheme;
      bool ok = got.bg == (theme ? bg : exact((want->attr >> 4) & 7));
      if (blank) {
        ok = ok && got.ch == U' ';
      } else {
        ok = ok && got.ch == Shows(caps, want->ch);
        if (!theme) ok = ok && !got.bold && got.fg == exact(want->attr & 15);
        else if (caps.colours >= 16) ok = ok && !got.bold && got.fg == fg_colour + (bright ? 8 : 0);
        else ok = ok && got.fg == fg_colour && got.bold == bright;
      }
      if (!ok)
        return where + Describe(got) + ", want code " + std::to_string(want->ch) + " attr " +
               std::to_string(want->attr);
    }
  }
  bool want_cursor = false;
  if (frame.cursor) {
    const int r = frame.cursor->row - 1, c = std::min(frame.cursor->col, 80) - 1;
    want_cursor = r >= 0 && r < shown_rows && c >= 0 && c < std::min(80, term.cols());
    if (want_cursor && (term.cursor_row() != r || term.cursor_col() != c))
      return "cursor at " + std::to_string(term.cursor_row() + 1) + "," +
             std::to_string(term.cursor_col() + 1);
  }
  if (term.cursor_visible() != want_cursor) return want_cursor ? "cursor hidden" : "cursor shown";
  return {};
}

// Renders the frame, applies the bytes to the model and checks what it shows.
std::string Show(Renderer& renderer, vt_model::Terminal& term, const CellGrid& grid,
                 std::optional<CursorPos> cursor = {}) {
  const Frame frame{grid, cursor};
  const std::string bytes = renderer.Render(frame);
  const std::string refused = term.Feed(bytes);
  EXPECT_EQ(refused, "") << "bytes: " << testing::PrintToString(bytes);
  EXPECT_EQ(Mismatch(term, frame, renderer.caps()), "")
      << "bytes: " << testing::PrintToString(bytes);
  return bytes;
}

// --- Whole frames --------------------------------------------------------

TEST(RendererFrames, FirstFrameOnBackgroundEraseDrawsOnlyWhatIsNotBlank) {
  Renderer renderer(Caps(16, 2, 80, /*bce=*/true, /*ech=*/true));
  CellGrid grid(2, Cell{' ', 0x17});
  Put(grid, 1, 1, "Hi", 0x1E);
  // The screen is cleared with blue already set, which colours all 160 cells at once and leaves
  // only the two letters to draw. 93 is bright yellow, the foreground of 0x1E.
  EXPECT_EQ(renderer.Render(Frame{grid, {}}), "\x1b[?25l\x1b[0;44m\x1b[2J\x1b[H\x1b[93mHi");
  EXPECT_EQ(renderer.Render(Frame{grid, {}}), "") << "an unchanged frame sends nothing";
}

TEST(RendererFrames, FirstFrameWithoutBackgroundEraseDrawsEveryCellAndNeverWraps) {
  Renderer renderer(Caps(16, 2, 80));
  const CellGrid grid(2, Cell{' ', 0x17});
  const std::string row(80, ' ');
  // The clear comes after a colour reset, so it leaves the terminal's own blanks and each of the
  // 160 cells is then drawn in blue. Rows are joined by "\r\n" rather than by wrapping, and the
  // last one has nothing after it, since a line feed on the bottom row would scroll the screen.
  EXPECT_EQ(renderer.Render(Frame{grid, {}}),
            "\x1b[?25l\x1b[0m\x1b[2J\x1b[H\x1b[44m" + row + "\r\n" + row);
}

TEST(RendererFrames, AfterInvalidateTheWholeFrameIsSentAgain) {
  Renderer renderer(Caps(16, 25, 80));
  vt_model::Terminal term(25, 80, false, false);
  CellGrid grid(25, Cell{' ', 0x17});
  Put(grid, 3, 4, "ACME PEST CONTROL", 0x17);
  Show(renderer, term, grid);

  // A fixed seed, so the scribble is the same on each run.
  std::mt19937 rng(7);
  term.Scribble(rng);  // e.g. another program drew while we were suspended
  // The grid has not changed, so without this call the next Render would send nothing and the
  // scribble would stay on the screen.
  renderer.Invalidate(Caps(16, 25, 80));
  Show(renderer, term, grid);
}

TEST(RendererFrames, ScrolledTextWindowIsSentAsAScroll) {
  Renderer renderer(Caps(16, 25, 80));
  vt_model::Terminal term(25, 80, false, false);
  CellGrid grid(25, Cell{' ', 0x17});
  // Rows 1 to 24 get the letters 'B' to 'Y', one each, so that every row differs from its
  // neighbour and has to change when the text moves up.
  for (int r = 1; r <= 24; ++r) Put(grid, r, 1, std::string(30, static_cast<char>('A' + r)), 0x17);
  Put(grid, 25, 1, "bottom row never scrolls", 0x70);
  Show(renderer, term, grid);

  // Copies from the top down, so each row is read before it is overwritten.
  for (int r = 1; r <= 23; ++r)
    for (int c = 1; c <= 80; ++c) grid.at(r, c) = grid.at(r + 1, c);
  for (int c = 1; c <= 80; ++c) grid.at(24, c) = Cell{' ', 0x17};
  Put(grid, 24, 1, "new line", 0x17);
  const std::string bytes = Show(renderer, term, grid);
  EXPECT_NE(bytes.find("\x1b[1;24r"), std::string::npos) << testing::PrintToString(bytes);
  // Sending the text again would take at least 23 rows of 30 letters, 690 bytes, so a string this
  // short must have moved the rows.
  EXPECT_LT(bytes.size(), 200u) << "24 changed rows of 30 letters each were repainted";
}

TEST(RendererFrames, BlankRunsAreErasedWhereEraseFillsBackground) {
  Renderer renderer(Caps(16, 3, 80, true, true));
  vt_model::Terminal term(3, 80, true, false);
  CellGrid grid(3, Cell{' ', 0x17});
  Put(grid, 1, 1, std::string(80, 'A'), 0x17);
  Show(renderer, term, grid);

  Put(grid, 1, 11, std::string(70, ' '), 0x17);  // to the end of the line
  std::string bytes = Show(renderer, term, grid);
  EXPECT_NE(bytes.find("\x1b[K"), std::string::npos) << testing::PrintToString(bytes);
  // Seventy blanks sent as spaces could not fit in this limit.
  EXPECT_LE(bytes.size(), 12u);

  // Fills the row again so that letters remain in columns 61 to 80 after the next change. Erasing
  // to the end of the line would then take them away, and only the 40 cells of columns 21 to 60
  // may go.
  Put(grid, 1, 11, std::string(70, 'B'), 0x17);
  Show(renderer, term, grid);
  Put(grid, 1, 21, std::string(40, ' '), 0x17);  // in the middle
  bytes = Show(renderer, term, grid);
  EXPECT_NE(bytes.find("\x1b[40X"), std::string::npos) << testing::PrintToString(bytes);
  EXPECT_LE(bytes.size(), 16u);

  CellGrid cleared(3, Cell{' ', 0x17});
  bytes = Show(renderer, term, cleared);
  EXPECT_LE(bytes.size(), 16u) << testing::PrintToString(bytes);
}

// A box that moved sideways, with text beyond it that stayed: the box's
// cells are slid into place, and the rest of the line kept.
TEST(RendererFrames, ContentsThatMovedAlongTheirRowAreSlidThere) {
  struct Case {
    const char* what;
    int from, to;        // the box's left column before and after
    const char* slides;  // what moves it
  };
  const Case cases[] = {
      {"right", 10, 26, "\x1b[16@"},
      {"left", 26, 10, "\x1b[16P"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CellGrid grid(25, Cell{' ', 0x17});
    auto draw_box = [&](int left) {
      for (int r = 1; r <= 25; ++r) Put(grid, r, 1, std::string(70, ' '), 0x17);
      for (int r = 2; r <= 5; ++r) Put(grid, r, 72, "kept", 0x1E);
      Put(grid, 2, left, "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF", 0x70);
      Put(grid, 3, left, "\xB3 New item \xB3", 0x70);
      Put(grid, 4, left, "\xB3 Old item \xB3", 0x70);
      Put(grid, 5, left, "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9", 0x70);
    };
    std::string bytes[2];
    for (const bool slides : {false, true}) {
      TerminalCaps caps = Caps(16, 25, 80, true, true);
      caps.ich = caps.dch = slides;
      Renderer renderer(caps);
      vt_model::Terminal term(25, 80, true, false);
      draw_box(c.from);
      Show(renderer, term, grid);
      draw_box(c.to);
      bytes[slides] = Show(renderer, term, grid);
    }
    EXPECT_NE(bytes[1].find(c.slides), std::string::npos) << testing::PrintToString(bytes[1]);
    EXPECT_LT(bytes[1].size() * 2, bytes[0].size())
        << testing::PrintToString(bytes[1]) << " against " << testing::PrintToString(bytes[0]);
  }
}

// --- Cursor movement -----------------------------------------------------

TEST(RendererMoves, TakesTheShortestWayToTheNextChangedCell) {
  // Row 2 holds "abcdefghij"; row 3 has a 'Z' of another colour at column 10.
  struct Case {
    CursorPos after;  // the cell changed in the previous frame
    CursorPos to;     // the cell changed now
    std::string bytes;
  };
  const Case cases[] = {
      {{1, 5}, {1, 6}, "X"},          // already there
      {{1, 5}, {1, 9}, "   X"},       // reprinting 3 blanks beats "\x1b[3C"
      {{2, 2}, {2, 5}, "cdX"},        // reprinting "cd"
      {{3, 8}, {3, 12}, "\x1b[3CX"},  // the 'Z' needs another colour: skip it
      {{1, 5}, {1, 30}, "\x1b[30GX"},
      {{1, 50}, {1, 3}, "\x1b[3GX"},
      {{1, 5}, {1, 4}, "\b\bX"},
      {{2, 12}, {2, 1}, "\rX"},
      {{1, 5}, {2, 1}, "\r\nX"},
      {{1, 5}, {3, 6}, "\n\nX"},
      {{3, 5}, {1, 6}, "\x1bM\x1bMX"},
      {{1, 80}, {2, 80}, "\x1b[80G\nX"},  // after the last column: absolute
      {{1, 5}, {3, 70}, "\x1b[3;70HX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "after " << c.after.row << "," << c.after.col << " to "
                                    << c.to.row << "," << c.to.col);
    Renderer renderer(Caps(16, 3, 80));
    CellGrid grid(3, Cell{' ', 0x07});
    Put(grid, 2, 1, "abcdefghij", 0x07);
    Put(grid, 3, 10, "Z", 0x70);
    renderer.Render(Frame{grid, {}});
    grid.at(c.after.row, c.after.col) = Cell{'Y', 0x07};
    renderer.Render(Frame{grid, {}});
    grid.at(c.to.row, c.to.col) = Cell{'X', 0x07};
    EXPECT_EQ(renderer.Render(Frame{grid, {}}), c.bytes);
  }
}

// --- Colours -------------------------------------------------------------

struct ColourStep {
  // One step sets the cells at row 1, columns 1 and 2 to this code and attribute. The expected
  // bytes depend on the colours that the steps before it left in force.
  std::uint8_t ch;
  std::uint8_t attr;
  std::string bytes;
};

// Runs all the steps on one renderer, so adding, removing or reordering a step can change what the
// later ones must send.
void RunColourSteps(int colours, const std::vector<ColourStep>& steps,
                    ColourDepth depth = ColourDepth::kTheme) {
  Renderer renderer(Caps(colours, 2, 80, false, false, true, depth));
  CellGrid grid(2, Cell{' ', 0x07});
  grid.at(1, 1) = Cell{'X', 0x07};
  renderer.Render(Frame{grid, {}});
  grid.at(2, 80) = Cell{'X', 0x07};  // leave the pen at light grey on black
  renderer.Render(Frame{grid, {}});
  // Drawn in a frame of its own so that it is the last cell sent. That puts the cursor at column
  // 3, which is why the steps that draw begin with "\r"; drawing both cells brings it back there
  // for the next step.
  grid.at(1, 2) = Cell{'X', 0x07};  // and the cursor after column 2
  renderer.Render(Frame{grid, {}});
  for (const ColourStep& step : steps) {
    SCOPED_TRACE(testing::Message() << "code " << int{step.ch} << " attr " << int{step.attr});
    // Two cells of one colour, so that a colour sent again for the second would show up in the
    // bytes.
    grid.at(1, 1) = Cell{step.ch, step.attr};
    grid.at(1, 2) = Cell{step.ch, step.attr};
    EXPECT_EQ(renderer.Render(Frame{grid, {}}), step.bytes);
  }
}

TEST(RendererColours, SendsOnlyTheChangedPartsInAnsiNumbering) {
  // The blank of 0x70 needs no colour because 0x7F already set background 47. The blanks also
  // leave the bright white foreground of 0x7F in force, so the final 0x06 has to send both its
  // foreground and its background.
  RunColourSteps(16, {
                         {'X', 0x04, "\r\x1b[31mXX"},     // PC red is ANSI 1
                         {'X', 0x01, "\r\x1b[34mXX"},     // PC blue is ANSI 4
                         {'X', 0x41, "\r\x1b[41mXX"},     // background only
                         {'X', 0x4C, "\r\x1b[91mXX"},     // bright: 90-97
                         {'X', 0x7F, "\r\x1b[97;47mXX"},  // both
                         {'X', 0xFF, ""},                 // blink bit: no change
                         {' ', 0x70, "\r  "},             // a blank needs only its background
                         {' ', 0x71, ""},                 // a blank's foreground is not seen
                         {0, 0x70, ""},                   // 00h shows as a blank
                         {'X', 0x06, "\r\x1b[33;40mXX"},  // PC brown is ANSI 3
                     });
}

TEST(RendererColours, EightColourTerminalsShowBrightAsBold) {
  // 0x0E and 0x06 share ANSI colour 3, so going from one to the other only drops bold, with 22.
  // The blank of 0x10 leaves the bold red of 0x1C in force, so 0x17 has to send both 22 and 37.
  RunColourSteps(8, {
                        {'X', 0x0E, "\r\x1b[1;33mXX"},
                        {'X', 0x06, "\r\x1b[22mXX"},
                        {'X', 0x0C, "\r\x1b[1;31mXX"},
                        {'X', 0x1C, "\r\x1b[44mXX"},
                        {' ', 0x10, "\r  "},  // bold does not matter on a blank
                        {'X', 0x17, "\r\x1b[22;37mXX"},
                    });
}

TEST(RendererColours, ThePalettesNearestColoursWhereTheTerminalHas256) {
  RunColourSteps(16,
                 {
                     {'X', 0x04, "\r\x1b[38;5;124mXX"},           // red
                     {'X', 0x01, "\r\x1b[38;5;19mXX"},            // blue
                     {'X', 0x41, "\r\x1b[48;5;124mXX"},           // background only
                     {'X', 0x4C, "\r\x1b[38;5;203mXX"},           // light red
                     {'X', 0x7F, "\r\x1b[38;5;231;48;5;248mXX"},  // white on light grey
                     {'X', 0x78, "\r\x1b[38;5;240mXX"},           // dark grey
                     {' ', 0x10, "\r\x1b[48;5;19m  "},            // a blank: background only
                     {'X', 0x06, "\r\x1b[38;5;130;48;5;16mXX"},   // brown on black
                 },
                 ColourDepth::k256);
}

TEST(RendererColours, ThePcsOwnColoursIn24Bits) {
  RunColourSteps(8,
                 {
                     // the depth decides, not the theme's colour count
                     {'X', 0x1F, "\r\x1b[38;2;255;255;255;48;2;0;0;170mXX"},
                     {'X', 0x1E, "\r\x1b[38;2;255;255;85mXX"},
                     {'X', 0x76, "\r\x1b[38;2;170;85;0;48;2;170;170;170mXX"},
                     {'X', 0xF6, ""},  // blink bit: no change
                     {' ', 0x10, "\r\x1b[48;2;0;0;170m  "},
                     {'X', 0x07, "\r\x1b[38;2;170;170;170;48;2;0;0;0mXX"},
                 },
                 ColourDepth::kPc);
}

// A blank shows only its background: where text of that background follows
// it, the text's colours come in the blank's sequence rather than one of
// their own, at every depth; where the text keeps the pen's colours, or
// another background comes between, the blank sets its background alone.
TEST(RendererColours, ABlankTakesTheColoursOfTheTextAfterItInOneSequence) {
  struct Case {
    const char* what;
    ColourDepth depth;
    std::vector<Cell> cells;  // from column 1, after light grey on black
    std::string bytes;
  };
  const Case cases[] = {
      {"16 colours", ColourDepth::kTheme, {{' ', 0x70}, {'X', 0x7F}}, "\r\x1b[97;47m X"},
      {"256 colours",
       ColourDepth::k256,
       {{' ', 0x10}, {' ', 0x10}, {'X', 0x1E}},
       "\r\x1b[38;5;227;48;5;19m  X"},
      {"24 bits",
       ColourDepth::kPc,
       {{' ', 0x70}, {'X', 0x70}},
       "\r\x1b[38;2;0;0;0;48;2;170;170;170m X"},
      {"text in the pen's colour",
       ColourDepth::k256,
       {{' ', 0x10}, {'X', 0x17}},
       "\r\x1b[48;5;19m X"},
      {"another background between",
       ColourDepth::kTheme,
       {{' ', 0x10}, {' ', 0x20}, {'X', 0x2E}},
       "\r\x1b[44m \x1b[93;42m X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Renderer renderer(Caps(16, 2, 80, false, false, true, c.depth));
    vt_model::Terminal term(2, 80, false, false);
    CellGrid grid(2, Cell{' ', 0x07});
    grid.at(1, 1) = Cell{'X', 0x07};
    Show(renderer, term, grid);
    grid.at(1, 1) = Cell{'x', 0x07};  // leave the cursor after column 1
    Show(renderer, term, grid);
    for (std::size_t i = 0; i < c.cells.size(); ++i)
      grid.at(1, static_cast<int>(i) + 1) = c.cells[i];
    EXPECT_EQ(Show(renderer, term, grid), c.bytes);
  }
}

// Black and white (NO_COLOR): no colour is ever sent; what stands out on
// the PC stands out as bold or reverse video.
TEST(RendererColours, BlackAndWhiteShowsBrightAsBoldAndLightBackgroundsReversed) {
  RunColourSteps(16,
                 {
                     {'X', 0x70, "\r\x1b[7mXX"},    // the menu bar: black on light grey
                     {'X', 0x7F, "\r\x1b[1mXX"},    // its hot letters, bright white
                     {'X', 0x0F, "\r\x1b[27mXX"},   // a highlighted title's hot letter
                     {'X', 0x07, "\r\x1b[0mXX"},    // plain text: a reset is shorter
                     {'X', 0x1E, "\r\x1b[1mXX"},    // yellow on blue: bright only
                     {'X', 0x17, "\r\x1b[0mXX"},    // grey on blue, the main screen
                     {'X', 0x97, ""},               // blink bit: no change
                     {'X', 0x78, "\r\x1b[7mXX"},    // dark grey is not bright
                     {'X', 0x4F, "\r\x1b[0;1mXX"},  // red is not light
                     {' ', 0x70, "\r\x1b[0;7m  "},  // a light blank: reversed, not bold
                     {'X', 0x77, ""},               // hidden text shows as that blank
                     {'X', 0x11, "\r\x1b[0m  "},    // and on a dark background as a blank
                 },
                 ColourDepth::kBlackAndWhite);
}

// Every attribute drawn reaches the terminal in its colours, on every kind
// of terminal: a red cell shows in the terminal's red, in the palette's
// colour nearest the PC's red, or in the PC's red itself.
TEST(RendererColours, EveryAttributeReachesTheTerminalInItsColours) {
  const std::pair<const char*, TerminalCaps> terminals[] = {
      {"16 colours", Caps(16, 25, 80, true, true)},
      {"8 colours", Caps(8, 25, 80, true, true)},
      {"256 colours", Caps(16, 25, 80, true, true, true, ColourDepth::k256)},
      {"24 bits", Caps(8, 25, 80, true, true, true, ColourDepth::kPc)},
      {"black and white", Caps(16, 25, 80, true, true, true, ColourDepth::kBlackAndWhite)},
  };
  for (const auto& [name, caps] : terminals) {
    SCOPED_TRACE(name);
    Renderer renderer(caps);
    vt_model::Terminal term(caps.rows, caps.cols, /*bce=*/true, /*autowrap=*/false);
    CellGrid grid(25, Cell{' ', 0x07});
    for (int attr = 0; attr < 256; ++attr)
      grid.at(attr / 16 + 1, attr % 16 * 2 + 1) = Cell{'X', static_cast<std::uint8_t>(attr)};
    Show(renderer, term, grid);
  }

  Renderer renderer(Caps(16, 25, 80, true, true));
  vt_model::Terminal term(25, 80, true, false);
  CellGrid grid(25, Cell{' ', 0x07});
  grid.at(1, 1) = Cell{'X', 0x04};
  Show(renderer, term, grid);
  EXPECT_EQ(term.at(0, 0).fg, 1) << "the terminal's red";
}

// --- Cursor --------------------------------------------------------------

TEST(RendererCursor, ShownAtTheFrameCursorAndHiddenWithoutOne) {
  Renderer renderer(Caps(16, 3, 80));
  const CellGrid grid(3, Cell{' ', 0x07});
  const std::string first = renderer.Render(Frame{grid, {}});
  // rfind with position 0 matches only at the very start, so this tests for a prefix.
  EXPECT_EQ(first.rfind("\x1b[?25l", 0), 0u) << "hidden from the first frame on";
  // The cursor is moved while still hidden and shown only at its new place.
  EXPECT_EQ(renderer.Render(Frame{grid, CursorPos{2, 5}}), "\x1b[2;5H\x1b[?25h");
  EXPECT_EQ(renderer.Render(Frame{grid, CursorPos{2, 5}}), "");
  EXPECT_EQ(renderer.Render(Frame{grid, CursorPos{2, 81}}), "\x1b[80G") << "column 81 shows at 80";
  EXPECT_EQ(renderer.Render(Frame{grid, {}}), "\x1b[?25l");
}

// --- Terminal size -------------------------------------------------------

TEST(RendererSize, NoticeSaysWhatIsNeededAndWhatThereIs) {
  struct Case {
    int grid_rows, rows, cols;
    std::string text;
  };
  const Case cases[] = {
      {25, 20, 70, "darodu needs a terminal of 80 x 25 (this one is 70 x 20)"},
      {50, 49, 80, "darodu needs a terminal of 80 x 50 (this one is 80 x 49)"},
      {25, 24, 40, "needs 80 x 25, has 40 x 24"},
      {25, 10, 12, "needs 80 x 2"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(terminal::SizeNotice(c.grid_rows, c.rows, c.cols), c.text)
        << c.grid_rows << " rows on " << c.cols << " x " << c.rows;
}

TEST(RendererSize, SmallTerminalShowsTheTopLeftAndTheNoticeInItsLastRow) {
  Renderer renderer(Caps(16, 20, 70));
  vt_model::Terminal term(20, 70, false, false);
  CellGrid grid(25, Cell{' ', 0x17});
  for (int r = 1; r <= 25; ++r) Put(grid, r, 1, std::string(80, static_cast<char>('a' + r)), 0x1E);
  Show(renderer, term, grid, CursorPos{5, 75});  // beyond the right edge: hidden
  std::string last_row;
  for (int c = 0; c < 70; ++c) last_row += static_cast<char>(term.at(19, c).ch);
  EXPECT_EQ(last_row,
            "darodu needs a terminal of 80 x 25 (this one is 70 x 20)" + std::string(14, ' '));

  Show(renderer, term, grid, CursorPos{5, 10});
  Show(renderer, term, grid, CursorPos{20, 10});  // behind the notice: hidden
}

TEST(RendererSize, LargerTerminalIsClearedAroundTheGridAndStaysSo) {
  const TerminalCaps caps = Caps(16, 30, 100, true, true);
  Renderer renderer(caps);
  vt_model::Terminal term(30, 100, true, false);
  std::mt19937 rng(3);
  // Leaves random contents around the grid as well, which the first frame has to clear.
  term.Scribble(rng);
  CellGrid grid(25, Cell{' ', 0x17});
  Put(grid, 1, 1, std::string(80, 'A'), 0x70);
  // Erasing fills with the current background on this terminal, so clearing the whole screen in
  // the grid's blue would colour columns 81 to 100 and rows 26 to 30 too. Mismatch wants the
  // terminal's own background there.
  Show(renderer, term, grid);
  Put(grid, 1, 11, std::string(70, ' '), 0x70);  // erasing to the line end would colour 81-100
  Show(renderer, term, grid);
  for (int r = 1; r <= 24; ++r)
    for (int c = 1; c <= 80; ++c) grid.at(r, c) = grid.at(r + 1, c);
  Show(renderer, term, grid);  // a scroll moves whole lines, 81-100 too
}

// --- Character sets ------------------------------------------------------

// Terminals of another character set than UTF-8: the set the locale names,
// the line-drawing set their terminfo entries give, and what the model
// terminal needs to draw the same.
struct CharsetTerminal {
  const char* name;
  std::shared_ptr<const Charset> charset;
  std::string codeset;  // for the model
  std::vector<std::pair<char, char32_t>> additions;
  std::string enable;    // sent at set-up
  bool graphics = true;  // the terminal has a line-drawing set
};

const LineDrawing kXtermLines{"", "\x1b(0", "\x1b(B",
                              "``aaffggiijjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~"};
// GNU screen's and tmux's: G1 named once, called in with SO, and a block,
// a board and arrows besides the VT100's.
const LineDrawing kScreenLines{"\x1b(B\x1b)0", "\x0e", "\x0f",
                               "++,,--..00``aaffgghhiijjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~"};
const std::vector<std::pair<char, char32_t>> kScreenAdditions = {
    {'+', U'\u2192'}, {',', U'\u2190'}, {'-', U'\u2191'},
    {'.', U'\u2193'}, {'0', U'\u2588'}, {'h', U'\u2591'}};

const std::vector<CharsetTerminal>& CharsetTerminals() {
  static const std::vector<CharsetTerminal> terminals = {
      {"ISO-8859-1, xterm's line drawing",
       Charset::EightBit("ISO-8859-1", kXtermLines),
       "ISO-8859-1",
       {},
       ""},
      {"KOI8-R, xterm's line drawing", Charset::EightBit("KOI8-R", kXtermLines), "KOI8-R", {}, ""},
      {"ASCII and screen's line drawing", Charset::Ascii(kScreenLines), "ANSI_X3.4-1968",
       kScreenAdditions, kScreenLines.enable},
      {"ASCII and DEC's line drawing",
       Charset::Ascii(LineDrawing::Dec()),
       "ANSI_X3.4-1968",
       {},
       ""},
      {"code page 437 itself", Charset::EightBit("IBM437", LineDrawing::Dec()), "IBM437", {}, ""},
      {"ISO-8859-1 without line drawing",
       Charset::EightBit("ISO-8859-1", std::nullopt),
       "ISO-8859-1",
       {},
       "",
       false},
  };
  return terminals;
}

TerminalCaps WithCharset(TerminalCaps caps, std::shared_ptr<const Charset> charset) {
  caps.charset = std::move(charset);
  return caps;
}

// What each terminal shows for a few characters: the set's own where it
// has them, a line-drawing stand-in for a frame or block, else the nearest
// ASCII. Every code page 437 character is drawn too, one cell each.
TEST(RendererCharsets, EachCharacterShowsInTheTerminalsOwnSet) {
  struct Case {
    const char* terminal;  // nullptr: UTF-8
    std::vector<std::pair<std::uint8_t, char32_t>> shown;
  };
  // u-umlaut, a single and a double line, a double corner, the block, the
  // light shade, the diamond, degree, pi, sharp s, alpha, an arrow.
  const Case cases[] = {
      {nullptr,
       {{0x81, U'ü'}, {0xC4, U'─'}, {0xCD, U'═'}, {0xC9, U'╔'}, {0xDB, U'█'}, {0x04, U'♦'}}},
      {"ISO-8859-1, xterm's line drawing",
       {{0x81, U'ü'},
        {0xC4, U'─'},
        {0xCD, U'─'},
        {0xC9, U'┌'},
        {0xDB, U'▒'},
        {0xB0, U'▒'},
        {0x04, U'◆'},
        {0xF8, U'°'},
        {0xE3, U'π'},
        {0xE1, U'ß'},
        {0xE0, 'a'},
        {0x1A, '>'}}},
      {"KOI8-R, xterm's line drawing",
       {{0x81, 'u'},
        {0xC4, U'─'},
        {0xCD, U'═'},
        {0xC9, U'╔'},
        {0xDB, U'█'},
        {0xB0, U'░'},
        {0xF8, U'°'},
        {0xE3, U'π'},
        {0x04, U'◆'}}},
      {"ASCII and screen's line drawing",
       {{0x81, 'u'},
        {0xC4, U'─'},
        {0xCD, U'─'},
        {0xDB, U'█'},
        {0xB0, U'░'},
        {0x1A, U'→'},
        {0xF8, U'°'},
        {'A', 'A'},
        {'q', 'q'}}},
      {"code page 437 itself",
       {{0x81, U'ü'}, {0xC4, U'─'}, {0xCD, U'═'}, {0xDB, U'█'}, {0x04, U'◆'}, {0x7F, '^'}}},
      {"ISO-8859-1 without line drawing",
       {{0x81, U'ü'}, {0xC4, '-'}, {0xCD, '='}, {0xC9, '+'}, {0xDB, '#'}, {0xB3, '|'}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.terminal ? c.terminal : "UTF-8");
    const CharsetTerminal* term_of = nullptr;
    for (const CharsetTerminal& t : CharsetTerminals())
      if (c.terminal && t.name == std::string_view(c.terminal)) term_of = &t;
    ASSERT_EQ(term_of == nullptr, c.terminal == nullptr);
    const TerminalCaps caps =
        WithCharset(Caps(16, 25, 80, true, true), term_of ? term_of->charset : nullptr);
    Renderer renderer(caps);
    vt_model::Terminal term(25, 80, true, false);
    std::mt19937 rng(11);
    if (term_of) {
      term.SetCharset(term_of->codeset, term_of->additions, term_of->graphics);
      term.Feed(term_of->enable);  // used before
    }
    term.Scribble(rng);
    if (term_of) term.Feed(term_of->enable);
    CellGrid grid(25, Cell{' ', 0x17});
    for (int code = 0; code < 256; ++code)
      grid.at(code / 32 + 1, code % 32 * 2 + 1) =
          Cell{static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(0x17 + code % 3 * 0x10)};
    for (std::size_t i = 0; i < c.shown.size(); ++i)
      grid.at(20, static_cast<int>(i) + 1) = Cell{c.shown[i].first, 0x1E};
    Show(renderer, term, grid);
    for (std::size_t i = 0; i < c.shown.size(); ++i)
      EXPECT_EQ(term.at(19, static_cast<int>(i)).ch, c.shown[i].second)
          << "code " << int{c.shown[i].first};
  }
}

// The line-drawing set is switched on for the frame's lines and off for
// small letters, which it draws otherwise; blanks and capitals look the
// same in both and need no switch.
TEST(RendererCharsets, TheLineDrawingSetIsSwitchedOnlyWhereTheGlyphsNeedIt) {
  const TerminalCaps caps =
      WithCharset(Caps(16, 2, 80, true, true), Charset::EightBit("ISO-8859-1", kXtermLines));
  Renderer renderer(caps);
  CellGrid grid(2, Cell{' ', 0x07});
  renderer.Render(Frame{grid, {}});
  Put(grid, 1, 1, "\xDA\xC4\xC4\xBF AB xy \x81\xC4 Z\xC4", 0x07);
  EXPECT_EQ(renderer.Render(Frame{grid, {}}),
            "\x1b[H\x1b[37m\x1b(0lqqk AB \x1b(Bxy \xFC\x1b(0q Zq");
  Put(grid, 1, 15, "z", 0x07);  // after the last line drawn: off again
  EXPECT_EQ(renderer.Render(Frame{grid, {}}), "\b\b\x1b(Bz");
}

// --- Random frames on model terminals ------------------------------------

struct Config;
void Unsettle(vt_model::Terminal& term, const Config& config, std::mt19937& rng);

struct Config {
  const char* name;
  TerminalCaps caps;
  bool model_bce;  // what the terminal really does, whatever it claims
  bool autowrap;
  int grid_rows;
  bool erase_reverses = true;                // with model_bce: erasing paints reverse video too
  const CharsetTerminal* charset = nullptr;  // nullptr: UTF-8
};

// The model terminal of a configuration, in an unknown state, once the
// session's set-up has named its line-drawing set.
// Another program drew meanwhile; the session sets the terminal up again.
void Unsettle(vt_model::Terminal& term, const Config& config, std::mt19937& rng) {
  term.Scribble(rng);
  if (config.charset) term.Feed(config.charset->enable);
}

vt_model::Terminal ModelOf(const Config& config, int rows, int cols, std::mt19937& rng) {
  vt_model::Terminal term(rows, cols, config.model_bce, config.autowrap);
  term.set_erase_reverses(config.erase_reverses);
  if (config.charset) {
    term.SetCharset(config.charset->codeset, config.charset->additions, config.charset->graphics);
    term.Feed(config.charset->enable);  // used before
  }
  Unsettle(term, config, rng);
  return term;
}

void Mutate(CellGrid& grid, std::optional<CursorPos>& cursor, std::mt19937& rng) {
  static constexpr std::uint8_t kAttrs[] = {0x07, 0x17, 0x70, 0x7F, 0x78, 0x08,
                                            0x1E, 0x4F, 0x0F, 0x71, 0x01};
  static constexpr std::uint8_t kCodes[] = {' ',  ' ',  ' ',  0,    'a',  'Z',  'q',
                                            0xC4, 0xCD, 0xB3, 0xDB, 0xB0, 0x81, 1,
                                            7,    10,   13,   27,   31,   127,  255};
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto attr = [&] {
    return pick(0, 9) == 0 ? static_cast<std::uint8_t>(pick(0, 255)) : kAttrs[pick(0, 10)];
  };
  auto code = [&] {
    return pick(0, 9) == 0 ? static_cast<std::uint8_t>(pick(0, 255)) : kCodes[pick(0, 20)];
  };
  const int rows = grid.rows();
  for (int n = pick(0, 3); n > 0; --n) {
    switch (pick(0, 7)) {
      case 0:  // scattered cells
        for (int k = pick(1, 12); k > 0; --k)
          grid.at(pick(1, rows), pick(1, 80)) = Cell{code(), attr()};
        break;
      case 1: {  // a window
        const int top = pick(1, rows), left = pick(1, 80);
        const int bottom = pick(top, rows), right = pick(left, 80);
        const Cell fill{code(), attr()};
        for (int r = top; r <= bottom; ++r)
          for (int c = left; c <= right; ++c) grid.at(r, c) = fill;
        break;
      }
      case 2: {  // a line of text
        const int r = pick(1, rows), c0 = pick(1, 80);
        const std::uint8_t a = attr();
        for (int c = c0; c <= std::min(80, c0 + pick(0, 40)); ++c)
          grid.at(r, c) = Cell{static_cast<std::uint8_t>(pick(0x20, 0x7E)), a};
        break;
      }
      case 3: {  // the text window scrolls
        const int top = pick(1, rows), bottom = pick(top, rows), by = pick(1, 3);
        const Cell fill{' ', attr()};
        const bool up = pick(0, 1) == 0;
        for (int i = 0; i <= bottom - top; ++i) {
          const int r = up ? top + i : bottom - i;
          const int from = up ? r + by : r - by;
          for (int c = 1; c <= 80; ++c)
            grid.at(r, c) = from >= top && from <= bottom ? grid.at(from, c) : fill;
        }
        break;
      }
      case 4: grid.Fill(Cell{' ', attr()}); break;
      case 5: cursor = CursorPos{pick(1, rows), pick(1, 81)}; break;
      case 6: {  // a block slides sideways, as a drop-down follows the bar
        const int top = pick(1, rows), bottom = pick(top, std::min(rows, top + 6));
        const int left = pick(1, 80), right = pick(left, 80), by = pick(-40, 40);
        const Cell fill{' ', attr()};
        for (int r = top; r <= bottom; ++r) {
          std::vector<Cell> row;
          for (int c = 1; c <= 80; ++c) row.push_back(grid.at(r, c));
          for (int c = left; c <= right; ++c) grid.at(r, c) = fill;
          for (int c = left; c <= right; ++c)
            if (c + by >= 1 && c + by <= 80)
              grid.at(r, c + by) = row[static_cast<std::size_t>(c - 1)];
        }
        break;
      }
      default: cursor.reset(); break;
    }
  }
}

// Whether the bytes insert or delete characters ("\x1b[<n>@", "\x1b[<n>P").
bool SlidesCharacters(const std::string& bytes) {
  for (std::size_t at = bytes.find("\x1b["); at != std::string::npos;
       at = bytes.find("\x1b[", at + 1)) {
    std::size_t end = at + 2;
    while (end < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[end]))) ++end;
    if (end < bytes.size() && (bytes[end] == '@' || bytes[end] == 'P')) return true;
  }
  return false;
}

// Takes the capabilities by value and returns the changed copy, so that it can wrap Caps in a
// table row, as do the two functions after it.
TerminalCaps WithoutCharacterSlides(TerminalCaps caps) {
  caps.ich = caps.dch = false;
  return caps;
}

// ICH pushes the rest of a line right and DCH pulls it left. With one of them missing, the
// renderer still has to show the same picture.
TerminalCaps InsertOnly(TerminalCaps caps) {
  caps.dch = false;
  return caps;
}

TerminalCaps DeleteOnly(TerminalCaps caps) {
  caps.ich = false;
  return caps;
}

TEST(RendererProperty, RandomFramesShowExactlyOnModelTerminals) {
  const Config configs[] = {
      {"erase fills background", Caps(16, 25, 80, true, true), true, false, 25},
      {"claims no bce but erases in colour", Caps(16, 25, 80), true, false, 25},
      {"no bce, autowrap left on", Caps(16, 25, 80), false, true, 25},
      {"8 colours", Caps(8, 25, 80, true, true), true, true, 25},
      {"8 colours, no bce", Caps(8, 25, 80), false, false, 25},
      {"50 rows, no ECH, no scroll regions", Caps(16, 50, 80, true, false, false), true, false, 50},
      {"larger", Caps(16, 30, 100, true, true), true, false, 25},
      {"larger, no bce", Caps(16, 45, 120), false, false, 43},
      {"smaller", Caps(16, 20, 70, true, true), true, false, 25},
      {"narrow and tall", Caps(16, 40, 60), true, true, 25},
      {"one row", Caps(16, 1, 10, true, true), true, false, 25},
      {"256 colours", Caps(16, 25, 80, true, true, true, ColourDepth::k256), true, false, 25},
      {"24-bit, no bce", Caps(8, 25, 80, false, false, true, ColourDepth::kPc), false, true, 25},
      {"24-bit, smaller", Caps(16, 20, 70, true, true, true, ColourDepth::kPc), true, false, 25},
      {"no ICH or DCH", WithoutCharacterSlides(Caps(16, 25, 80, true, true)), true, false, 25},
      // Erasing that paints reverse video too, erasing in the colour only,
      // and erasing that paints nothing.
      {"black and white", Caps(16, 25, 80, true, true, true, ColourDepth::kBlackAndWhite), true,
       false, 25},
      {"black and white, bce without reverse",
       Caps(16, 25, 80, true, true, true, ColourDepth::kBlackAndWhite), true, false, 25, false},
      {"black and white, no bce, smaller",
       Caps(16, 20, 70, false, false, true, ColourDepth::kBlackAndWhite), false, true, 25},
      // In each character set, frames and blocks from the line-drawing set.
      {"ISO-8859-1", WithCharset(Caps(16, 25, 80, true, true), CharsetTerminals()[0].charset), true,
       false, 25, true, &CharsetTerminals()[0]},
      {"KOI8-R, no bce, autowrap left on",
       WithCharset(Caps(16, 25, 80), CharsetTerminals()[1].charset), false, true, 25, true,
       &CharsetTerminals()[1]},
      {"ASCII, screen's line drawing",
       WithCharset(Caps(16, 25, 80, true, true), CharsetTerminals()[2].charset), true, false, 25,
       true, &CharsetTerminals()[2]},
      {"ASCII, DEC's line drawing, smaller",
       WithCharset(Caps(16, 20, 70, true, true), CharsetTerminals()[3].charset), true, false, 25,
       true, &CharsetTerminals()[3]},
      {"code page 437", WithCharset(Caps(16, 25, 80, true, true), CharsetTerminals()[4].charset),
       true, false, 25, true, &CharsetTerminals()[4]},
      {"ISO-8859-1 without line drawing",
       WithCharset(Caps(8, 25, 80), CharsetTerminals()[5].charset), true, false, 25, true,
       &CharsetTerminals()[5]},
  };
  for (const Config& config : configs) {
    int sliding_frames = 0;
    for (unsigned seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(testing::Message() << config.name << ", seed " << seed);
      std::mt19937 rng(seed);
      TerminalCaps caps = config.caps;
      Renderer renderer(caps);
      vt_model::Terminal term = ModelOf(config, caps.rows, caps.cols, rng);
      CellGrid grid(config.grid_rows, Cell{' ', 0x17});
      std::optional<CursorPos> cursor;
      for (int step = 0; step < 80; ++step) {
        SCOPED_TRACE(testing::Message() << "frame " << step);
        const int event = std::uniform_int_distribution<int>(0, 99)(rng);
        if (event < 3) {  // resized
          caps.rows = std::uniform_int_distribution<int>(1, 60)(rng);
          caps.cols = std::uniform_int_distribution<int>(1, 130)(rng);
          term = ModelOf(config, caps.rows, caps.cols, rng);
          renderer.Invalidate(caps);
        } else if (event < 6) {  // resumed
          Unsettle(term, config, rng);
          renderer.Invalidate(caps);
        }
        Mutate(grid, cursor, rng);
        if (SlidesCharacters(Show(renderer, term, grid, cursor))) ++sliding_frames;
        if (testing::Test::HasFailure()) return;
      }
    }
    if (!config.caps.ich && !config.caps.dch) {
      EXPECT_EQ(sliding_frames, 0) << config.name;
    }
  }
}

// Drop-downs following the bar: a framed box with a shadow on a quiet
// screen, moved sideways (and now and then changed in width or contents)
// from frame to frame, on terminals with and without ICH, DCH and bce.
TEST(RendererProperty, SlidingDropDownsShowExactlyOnModelTerminals) {
  const Config configs[] = {
      {"erase fills background", Caps(16, 25, 80, true, true), true, false, 25},
      {"no bce", Caps(16, 25, 80), false, false, 25},
      {"8 colours, autowrap left on", Caps(8, 25, 80, true, true), true, true, 25},
      {"ICH without DCH", InsertOnly(Caps(16, 25, 80, true, true)), true, false, 25},
      {"DCH without ICH", DeleteOnly(Caps(16, 25, 80, true, true)), true, false, 25},
      {"smaller", Caps(16, 20, 70, true, true), true, false, 25},
      {"larger", Caps(16, 30, 100, true, true), true, false, 25},
      {"ISO-8859-1", WithCharset(Caps(16, 25, 80, true, true), CharsetTerminals()[0].charset), true,
       false, 25, true, &CharsetTerminals()[0]},
      {"ASCII, screen's line drawing, no bce",
       WithCharset(Caps(16, 25, 80), CharsetTerminals()[2].charset), false, false, 25, true,
       &CharsetTerminals()[2]},
  };
  for (const Config& config : configs) {
    int sliding_frames = 0;
    for (unsigned seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(testing::Message() << config.name << ", seed " << seed);
      std::mt19937 rng(seed);
      auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
      Renderer renderer(config.caps);
      vt_model::Terminal term = ModelOf(config, config.caps.rows, config.caps.cols, rng);
      CellGrid screen(config.grid_rows, Cell{' ', 0x17});
      Put(screen, 1, 1,
          "    Add.a.Client    Remove.a.Client    Search.for.Client    Print.Form  QUIT", 0x70);
      Put(screen, 12, 20, "ACME LAWN AND GARDEN", 0x1E);
      int left = pick(1, 60), width = pick(6, 20);
      const int rows = pick(3, 6);
      std::string item = "Add a New Client";
      for (int step = 0; step < 40; ++step) {
        SCOPED_TRACE(testing::Message() << "frame " << step);
        if (pick(0, 3) == 0) width = pick(6, 20);
        if (pick(0, 3) == 0)
          item =
              std::string(static_cast<std::size_t>(pick(3, 18)), static_cast<char>(pick('a', 'z')));
        left = std::clamp(left + pick(-25, 25), 1, 80 - width - 1);
        CellGrid grid = screen;
        for (int r = 2; r <= rows + 1; ++r) {
          for (int c = left; c < left + width; ++c) {
            const bool edge_row = r == 2 || r == rows + 1,
                       edge_col = c == left || c == left + width - 1;
            const std::uint8_t ch = edge_row && edge_col ? 0xDA
                                    : edge_row           ? 0xC4
                                    : edge_col           ? 0xB3
                                                         : ' ';
            grid.at(r, c) = Cell{ch, 0x70};
          }
          grid.at(r + 1, left + width).attr = 0x08;  // the shadow
          grid.at(r + 1, left + width + 1).attr = 0x08;
        }
        Put(grid, 3, left + 1, item.substr(0, static_cast<std::size_t>(width - 2)), 0x70);
        if (SlidesCharacters(Show(renderer, term, grid))) ++sliding_frames;
        if (testing::Test::HasFailure()) return;
      }
    }
    if (config.caps.cols > 80) {
      EXPECT_EQ(sliding_frames, 0) << config.name << ": the image does not span the lines";
    } else if (config.caps.cols == 80) {
      EXPECT_GT(sliding_frames, 20) << config.name;
    }
  }
}

}  // namespace

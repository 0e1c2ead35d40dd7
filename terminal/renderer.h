// Turns a frame into the bytes that bring a terminal from what it shows to
// the new frame: only the cells that changed, with the fewest cursor moves
// and colour changes. Pure, so that its output is tested byte for byte and
// measured by the benchmarks.
//
// What the bytes assume of the terminal: VT100-style cursor addressing,
// ECMA-48 colours, the character set TerminalCaps names (UTF-8 unless it
// says otherwise), and no output post-processing (raw mode, so "\n"
// moves straight down and "\r" back to column 1). They never rely on the
// terminal's automatic margins: after a character in the terminal's last
// column the cursor column counts as unknown. Erasing (ED, EL, ECH, the
// lines a scroll brings in, the blanks that ICH and DCH bring in) is relied
// on to paint the current background only where TerminalCaps says so;
// elsewhere erased cells count as unknown unless the colours were reset
// first.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/backend.h"
#include "backend/cell.h"
#include "terminal/charset.h"

namespace terminal {

// How the PC's 16 colours are sent: as the terminal's own theme colours
// (SGR 30-37, 90-97 and 40-47, whatever the theme makes of them), as the
// nearest colours of the 256-colour palette (its colour cube and grey ramp,
// which themes leave alone), as the PC's own colours in 24 bits, or not at
// all: black and white in the terminal's own two colours, a bright
// foreground (9-15) as bold and a light background (green, cyan, brown,
// light grey) as reverse video, so that the menu bar, a highlighted item and
// a hot letter still stand out; text in its own background's colour stays
// hidden. Black and white never relies on erasing to paint reverse video:
// bce does not count there.
enum class ColourDepth { kTheme, k256, kPc, kBlackAndWhite };

// What the renderer may rely on. The defaults describe an xterm-compatible
// terminal as its terminfo entry (xterm-256color) does; the terminal back end
// fills them in from the real terminal's entry.
struct TerminalCaps {
  int colours = 16;  // theme colours; 8: bright foregrounds fall back to bold
  int rows = 25;     // the terminal's size; a smaller one shows what fits
  int cols = 80;     // (0 for either: unknown, taken as just big enough)
  // Erasing fills with the current background colour (terminfo "bce").
  bool bce = true;
  // The terminal knows ECH, "\x1b[<n>X" (terminfo "ech"); used with bce only.
  bool ech = true;
  // The terminal knows scroll regions, "\x1b[<top>;<bottom>r" ("csr").
  bool scroll_region = true;
  ColourDepth depth = ColourDepth::kTheme;
  // The terminal inserts and deletes characters, "\x1b[<n>@" and
  // "\x1b[<n>P" ("ich", "dch"), sliding the rest of the line right or left:
  // used where the image spans the whole width of the terminal.
  bool ich = true;
  bool dch = true;
  // How the glyphs are sent (see charset.h); null: UTF-8.
  std::shared_ptr<const Charset> charset;
};

// PC colour n (0-7) as the ANSI colour number: red and blue swap places.
int AnsiColour(int pc_colour);
// PC colour n (0-15) as a PC colour adapter shows it, 0xRRGGBB: blue
// 0000AA, brown AA5500, light grey AAAAAA, yellow FFFF55, ...
std::uint32_t PcRgb(int pc_colour);
// The colour of the 256-colour palette (16-255) nearest to PC colour n.
int Nearest256(int pc_colour);

// The one-line notice shown in the last row of a terminal smaller than
// 80 x grid_rows: "darodu needs a terminal of 80 x 25 (this one is 70 x 20)".
// Shortened when the terminal is narrower than the notice.
std::string SizeNotice(int grid_rows, int term_rows, int term_cols);
// The notice row's attribute: bright white on red.
inline constexpr std::uint8_t kNoticeAttr = 0x4F;

class Renderer {
 public:
  explicit Renderer(TerminalCaps caps);

  // The terminal's contents are unknown (start-up, resize, resume): the next
  // frame is sent whole.
  void Invalidate(TerminalCaps caps);
  // The terminal is found to take another character set, in which every
  // cell it shows looks as it did: the next frame is still sent as changes.
  void SetCharset(std::shared_ptr<const Charset> charset);
  // The bytes for the frame; afterwards the renderer takes it as shown.
  std::string Render(const backend::Frame& frame);

  const TerminalCaps& caps() const { return caps_; }

  // What the terminal is known to show and do, as the renderer tracks it.
  // Cells are compared by how they look: the code of a blank (20h or 00h)
  // keeps only its background, and the blink bit is dropped.
  struct Pen {
    int fg = -1;    // 0-15 (8 colours: 0-7 with bold), 16 default; -1 unknown
    int bg = -1;    // 0-7, 8 default; -1 unknown
    int bold = -1;  // 0 or 1; -1: attributes unknown, the next SGR resets
    friend bool operator==(const Pen&, const Pen&) = default;
  };
  struct State {
    int width = 0, height = 0;        // shape of the image; 0: nothing known
    std::vector<std::uint16_t> keys;  // width * height looks, row by row
    int row = -1, col = -1;           // 0-based cursor; -1 unknown
    Pen pen;
    int cursor_visible = -1;  // 0, 1; -1 unknown
    int line_drawing = -1;    // the line-drawing set on: 0, 1; -1 unknown
  };
  // What the renderer keeps of each row shown, so that a frame looks again
  // only at the rows it changes: a hash of the row's looks, for finding rows
  // that moved, and what drawing the row on a cleared screen cannot do
  // without.
  struct RowSummary {
    std::uint64_t hash = 0;
    int glyph_bytes = 0;                  // of the cells that are not blank
    int first_attr = -1, last_attr = -1;  // of those cells; -1: there are none
    int attr_changes = 0;                 // between one such cell and the next
  };

 private:
  TerminalCaps caps_;
  State shown_;
  std::vector<RowSummary> shown_rows_;  // of shown_.keys, row by row
};

}  // namespace terminal

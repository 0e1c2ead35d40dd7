// A model terminal for renderer tests: applies exactly the escape sequences
// the renderer may send to a grid of cells, and refuses anything else, so
// that a test can check what a real terminal would show.
//
// Understood: UTF-8 text, or the bytes of an 8-bit character set; CR, LF,
// BS; ESC M; DEC's special graphics as G0 or G1 (ESC ( 0, ESC ( B, ESC ) 0,
// ESC ) B) and SO, SI; CSI H A B C D G J(2) K(0) X @ P m r and ?25 h/l,
// ?7 h/l; SGR bold (1, 22) and reverse video (7, 27), which erasing paints
// along with the background where the terminal has bce (unless
// set_erase_reverses(false): xterm erases in the colour only).
// Colours are kept as ANSI numbers: fg 0-7, 8-15 for
// 90-97, bg 0-7, -1 the terminal's own colour; a colour of the 256-colour
// palette (38;5;n, 48;5;n) as 256 + n, a 24-bit one (38;2;r;g;b) as
// kRgbColour | 0xRRGGBB.
#pragma once

#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vt_model {

inline constexpr int kRgbColour = 1 << 24;

struct ModelCell {
  char32_t ch = U' ';
  int fg = -1;
  int bg = -1;
  bool bold = false;
  bool reverse = false;
};

class Terminal {
 public:
  // bce: erasing paints the current background; autowrap: a character
  // after the last column wraps to the next line.
  Terminal(int rows, int cols, bool bce, bool autowrap);

  // Applies bytes; returns what it could not understand (empty: all of it).
  std::string Feed(std::string_view bytes);
  void set_erase_reverses(bool reverses) { erase_reverses_ = reverses; }
  // Random contents, colours, pen and cursor: a terminal in an unknown state
  // (in an 8-bit set, with the special graphics called in or not).
  void Scribble(std::mt19937& rng);

  // The terminal takes this character set ("UTF-8", or an 8-bit one by the
  // C library's name, in which a byte that is a control or no character is
  // refused), and draws the special graphics as the VT100 does, with these
  // additions ("0" drawn as a block, ...) where a terminal has them; without
  // graphics, it has none and refuses their sequences.
  void SetCharset(const std::string& codeset,
                  const std::vector<std::pair<char, char32_t>>& additions = {},
                  bool graphics = true);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  const ModelCell& at(int row, int col) const {  // 0-based
    return cells_[static_cast<std::size_t>(row * cols_ + col)];
  }
  int cursor_row() const { return row_; }
  int cursor_col() const { return col_; }
  bool cursor_visible() const { return visible_; }

 private:
  ModelCell& cell(int row, int col) { return cells_[static_cast<std::size_t>(row * cols_ + col)]; }
  ModelCell Erased() const;
  void Print(char32_t ch);
  std::string Escape(char intermediate, char final);
  void LineFeed();
  void ReverseIndex();
  void ScrollUp(int top, int bottom);
  void ScrollDown(int top, int bottom);
  std::string Csi(std::string_view params, char final);

  int rows_, cols_;
  bool bce_, autowrap_;
  std::vector<ModelCell> cells_;
  int row_ = 0, col_ = 0;
  bool wrap_pending_ = false;
  bool visible_ = true;
  int top_ = 0, bottom_;
  int fg_ = -1, bg_ = -1;
  bool bold_ = false;
  bool reverse_ = false;
  bool erase_reverses_ = true;
  // The character set: UTF-8, or what each byte from 80h on shows (0: none).
  bool utf8_ = true;
  std::vector<char32_t> high_;
  // What the special graphics show for each byte below 80h (0: as ASCII),
  // and whether G0 and G1 hold them and SO has called G1 in.
  std::vector<char32_t> graphics_;
  bool has_graphics_ = true;
  bool g0_graphics_ = false, g1_graphics_ = false, shifted_ = false;
};

}  // namespace vt_model

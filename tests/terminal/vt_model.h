// A model terminal for renderer tests: applies exactly the escape sequences
// the renderer may send to a grid of cells, and refuses anything else, so
// that a test can check what a real terminal would show.
//
// Understood: UTF-8 text; CR, LF, BS; ESC M; CSI H A B C D G J(2) K(0) X @ P m r
// and ?25 h/l, ?7 h/l; SGR bold (1, 22) and reverse video (7, 27), which
// erasing paints along with the background where the terminal has bce
// (unless set_erase_reverses(false): xterm erases in the colour only).
// Colours are kept as ANSI numbers: fg 0-7, 8-15 for
// 90-97, bg 0-7, -1 the terminal's own colour; a colour of the 256-colour
// palette (38;5;n, 48;5;n) as 256 + n, a 24-bit one (38;2;r;g;b) as
// kRgbColour | 0xRRGGBB.
#pragma once

#include <random>
#include <string>
#include <string_view>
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
  // Random contents, colours, pen and cursor: a terminal in an unknown state.
  void Scribble(std::mt19937& rng);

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
};

}  // namespace vt_model

#include "terminal/renderer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cp437.h"

namespace console {

namespace {

using Key = std::uint16_t;
using Pen = Renderer::Pen;
using State = Renderer::State;

// A cell's look: code << 8 | attribute, blanks as 20h with the background
// only. Two values no cell can have (their attribute byte has bit 7 set):
constexpr Key kUnknown = 0xFFFF;       // matches nothing: must be drawn
constexpr Key kDefaultBlank = 0xFFFE;  // blank in the terminal's own colours

constexpr int kDefaultFg = 16;
constexpr int kDefaultBg = 8;

Key KeyOf(Cell cell) {
  if (cell.ch == ' ' || cell.ch == 0) return static_cast<Key>(0x2000 | (cell.attr & 0x70));
  return static_cast<Key>(cell.ch << 8 | (cell.attr & 0x7F));
}
Key BlankKey(int bg) { return static_cast<Key>(0x2000 | bg << 4); }
bool IsColourBlank(Key key) { return key >> 8 == 0x20 && key != kDefaultBlank; }
bool IsBlank(Key key) { return IsColourBlank(key) || key == kDefaultBlank; }
int BgOf(Key key) { return key == kDefaultBlank ? kDefaultBg : (key >> 4) & 7; }

// UTF-8 of every code page 437 glyph. A glyph that would reach the terminal
// as a control character is replaced, so that no cell can ever be one.
const std::array<std::string, 256>& Glyphs() {
  static const std::array<std::string, 256> glyphs = [] {
    std::array<std::string, 256> table;
    for (int code = 0; code < 256; ++code) {
      char32_t ch = code == 0 ? U' ' : Cp437ToUnicode(static_cast<std::uint8_t>(code));
      if (ch < 0x20 || (ch >= 0x7F && ch < 0xA0)) ch = U'\uFFFD';
      AppendUtf8(table[static_cast<std::size_t>(code)], ch);
    }
    return table;
  }();
  return glyphs;
}
const std::string& GlyphOf(Key key) {
  static const std::string blank = " ";
  if (IsBlank(key)) return blank;
  return Glyphs()[key >> 8];
}

void AppendNumber(std::string& out, int n) { out += std::to_string(n); }

// "\x1b[<n><final>", the count left out when it is 1.
std::string CsiCount(int n, char final) {
  std::string s = "\x1b[";
  if (n != 1) AppendNumber(s, n);
  s += final;
  return s;
}

std::string Repeat(std::string_view unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

const std::string& Shorter(const std::string& a, const std::string& b) {
  return b.size() < a.size() ? b : a;
}

// What the frame asks the terminal to show: the visible part of the grid,
// and for a terminal too small for it, the notice in the terminal's last row.
struct Image {
  int width = 0, height = 0;
  int term_rows = 0, term_cols = 0;  // effective terminal size
  std::vector<Key> keys;
  int cursor_row = -1, cursor_col = -1;  // 0-based; -1: cursor hidden
  Key at(int r, int c) const { return keys[static_cast<std::size_t>(r * width + c)]; }
};

Image Compose(const Frame& frame, const TerminalCaps& caps) {
  const CellGrid& grid = frame.grid;
  Image image;
  image.term_rows = caps.rows > 0 ? caps.rows : grid.rows();
  image.term_cols = caps.cols > 0 ? caps.cols : kColumns;
  image.width = std::min(kColumns, image.term_cols);
  const bool small = image.term_rows < grid.rows() || image.term_cols < kColumns;
  const int grid_rows = small ? std::min(grid.rows(), image.term_rows - 1) : grid.rows();
  image.height = small ? image.term_rows : grid.rows();
  image.keys.assign(static_cast<std::size_t>(image.width * image.height), kDefaultBlank);
  for (int r = 0; r < grid_rows; ++r)
    for (int c = 0; c < image.width; ++c)
      image.keys[static_cast<std::size_t>(r * image.width + c)] = KeyOf(grid.at(r + 1, c + 1));
  if (small) {
    const std::string notice = SizeNotice(grid.rows(), image.term_rows, image.term_cols);
    const int last = image.height - 1;
    for (int c = 0; c < image.width; ++c) {
      const std::uint8_t ch =
          c < static_cast<int>(notice.size()) ? static_cast<std::uint8_t>(notice[static_cast<std::size_t>(c)]) : ' ';
      image.keys[static_cast<std::size_t>(last * image.width + c)] = KeyOf(Cell{ch, kNoticeAttr});
    }
  }
  if (frame.cursor) {
    const int r = frame.cursor->row - 1;
    const int c = std::min(frame.cursor->col, kColumns) - 1;  // column 81: after the last
    if (r >= 0 && r < grid_rows && c >= 0 && c < image.width) {
      image.cursor_row = r;
      image.cursor_col = c;
    }
  }
  return image;
}

// Writes the bytes for one way of reaching the target image, tracking what
// the terminal shows as it goes. The renderer tries a few ways (changed cells
// only, a scroll first, clear and redraw) and keeps the shortest.
class Painter {
 public:
  Painter(const TerminalCaps& caps, const Image& target, State state)
      : caps_(caps), target_(target), st_(std::move(state)) {}

  std::string& out() { return out_; }
  State& state() { return st_; }

  void HideCursorIfUnwanted() {
    if (target_.cursor_row < 0 && st_.cursor_visible != 0) {
      out_ += "\x1b[?25l";
      st_.cursor_visible = 0;
    }
  }

  void FinishCursor() {
    if (target_.cursor_row < 0) return;
    MoveTo(target_.cursor_row, target_.cursor_col, /*may_reprint=*/false);
    if (st_.cursor_visible != 1) {
      out_ += "\x1b[?25h";
      st_.cursor_visible = 1;
    }
  }

  // ED of the whole screen. Where the terminal paints erased cells in the
  // current background and the image covers the terminal, the most common
  // blank background of the target is used, so that those cells need no
  // drawing; elsewhere the colours are reset first so that the terminal's
  // own colours fill it.
  void ClearScreen() {
    int best_bg = -1;
    if (caps_.bce && target_.width == target_.term_cols && target_.height == target_.term_rows) {
      std::array<int, 8> count{};
      for (Key key : target_.keys)
        if (IsColourBlank(key)) ++count[static_cast<std::size_t>(BgOf(key))];
      const auto most = std::max_element(count.begin(), count.end());
      if (*most > 0) best_bg = static_cast<int>(most - count.begin());
    }
    if (best_bg >= 0) {
      SetPenFor(BlankKey(best_bg));
    } else if (!(st_.pen.bold == 0 && st_.pen.fg == kDefaultFg && st_.pen.bg == kDefaultBg)) {
      out_ += "\x1b[0m";
      st_.pen = Pen{kDefaultFg, kDefaultBg, 0};
    }
    out_ += "\x1b[2J";
    st_.width = target_.width;
    st_.height = target_.height;
    st_.keys.assign(target_.keys.size(), ErasedKey());
    st_.row = st_.col = -1;
  }

  // Scrolls rows top..bottom (0-based, inclusive) by by rows: up when by > 0,
  // down when by < 0. The lines brought in are erased.
  void Scroll(int top, int bottom, int by) {
    // The scroll moves whole terminal lines; beyond the image they must stay
    // in the terminal's own colours, whatever it does with erased cells.
    if (target_.width < target_.term_cols && st_.pen.bg != kDefaultBg) SetPenFor(kDefaultBlank);
    out_ += "\x1b[";
    AppendNumber(out_, top + 1);
    out_ += ';';
    AppendNumber(out_, bottom + 1);
    out_ += 'r';
    st_.row = st_.col = -1;  // DECSTBM homes the cursor; not relied on
    if (by > 0) {
      MoveTo(bottom, 0, false);
      out_ += Repeat("\n", by);
    } else {
      MoveTo(top, 0, false);
      out_ += Repeat("\x1bM", -by);
    }
    out_ += "\x1b[r";
    st_.row = st_.col = -1;
    const int w = st_.width;
    auto row_begin = [&](int r) { return st_.keys.begin() + r * w; };
    const Key erased = ErasedKey();
    if (by > 0) {
      std::copy(row_begin(top + by), row_begin(bottom + 1), row_begin(top));
      std::fill(row_begin(bottom + 1 - by), row_begin(bottom + 1), erased);
    } else {
      std::copy_backward(row_begin(top), row_begin(bottom + 1 + by), row_begin(bottom + 1));
      std::fill(row_begin(top), row_begin(top - by), erased);
    }
  }

  // Draws every cell whose look differs from the target, row by row.
  void PaintChanges() {
    for (int r = 0; r < target_.height; ++r) {
      int c = NextChangedInRow(r, 0);
      while (c < target_.width) {
        const Key key = target_.at(r, c);
        if (caps_.bce && IsColourBlank(key) && (caps_.ech || target_.width == target_.term_cols)) {
          PaintBlankStretch(r, c);
        } else {
          MoveTo(r, c, true);
          PutCell(r, c);
        }
        c = NextChangedInRow(r, c + 1);
      }
    }
  }

 private:
  bool Changed(int r, int c) const {
    const auto i = static_cast<std::size_t>(r * target_.width + c);
    return st_.keys[i] != target_.keys[i];
  }
  int NextChangedInRow(int r, int c) const {
    while (c < target_.width && !Changed(r, c)) ++c;
    return c;
  }
  // The next changed cell at or after (r, c) in reading order, if any.
  std::optional<std::pair<int, int>> NextChanged(int r, int c) const {
    for (; r < target_.height; ++r, c = 0) {
      c = NextChangedInRow(r, c);
      if (c < target_.width) return std::pair{r, c};
    }
    return std::nullopt;
  }

  // What the terminal shows in a cell it has just erased.
  Key ErasedKey() const {
    if (st_.pen.bg == kDefaultBg && st_.pen.bold != -1) return kDefaultBlank;
    if (caps_.bce && st_.pen.bg >= 0 && st_.pen.bg < 8 && st_.pen.bold != -1) return BlankKey(st_.pen.bg);
    return kUnknown;
  }

  // The column after writing column c: unknown after the terminal's last one.
  int ColumnAfter(int c) const { return c + 1 >= target_.term_cols ? -1 : c + 1; }

  // SGR parameters that turn pen into one fit for the cell, and the pen
  // that results. Empty when the pen already fits.
  std::string SgrFor(const Pen& pen, Key key, Pen* result) const {
    const bool blank = IsBlank(key);
    const int bg = BgOf(key);
    int fg = pen.fg;
    int bold = pen.bold;
    if (!blank) {
      const int attr_fg = key & 0x0F;
      if (caps_.colours >= 16 || caps_.depth != ColourDepth::kTheme) {
        fg = attr_fg;
        bold = 0;
      } else {
        fg = attr_fg & 7;
        bold = attr_fg >> 3;
      }
    }
    auto fg_param = [&](std::string& s) {
      if (fg == kDefaultFg) s += "39";
      else AppendColour(s, fg, false);
    };
    auto bg_param = [&](std::string& s) {
      if (bg == kDefaultBg) s += "49";
      else AppendColour(s, bg, true);
    };
    auto join = [](std::string& s) {
      if (!s.empty()) s += ';';
    };
    // From a reset: what differs from the terminal's own colours.
    std::string from_reset = "0";
    if (!blank && bold == 1) from_reset += ";1";
    if (!blank && fg != kDefaultFg) { from_reset += ';'; fg_param(from_reset); }
    if (bg != kDefaultBg) { from_reset += ';'; bg_param(from_reset); }
    const Pen reset_pen{blank ? kDefaultFg : fg, bg, blank ? 0 : bold};
    if (pen.bold == -1) {
      *result = reset_pen;
      return from_reset;
    }
    std::string step;
    if (!blank && bold != pen.bold) step += bold ? "1" : "22";
    if (!blank && fg != pen.fg) { join(step); fg_param(step); }
    if (bg != pen.bg) { join(step); bg_param(step); }
    if (step.empty()) {
      *result = pen;
      return step;
    }
    if (from_reset.size() < step.size()) {
      *result = reset_pen;
      return from_reset;
    }
    *result = Pen{blank ? pen.fg : fg, bg, blank ? pen.bold : bold};
    return step;
  }
  // The SGR parameters of PC colour n (0-15) as foreground or background.
  void AppendColour(std::string& s, int n, bool background) const {
    switch (caps_.depth) {
      case ColourDepth::kTheme:
        if (background) AppendNumber(s, 40 + AnsiColour(n));
        else AppendNumber(s, (n < 8 ? 30 : 90) + AnsiColour(n & 7));
        return;
      case ColourDepth::k256:
        s += background ? "48;5;" : "38;5;";
        AppendNumber(s, Nearest256(n));
        return;
      case ColourDepth::kPc: {
        const std::uint32_t rgb = PcRgb(n);
        s += background ? "48;2;" : "38;2;";
        AppendNumber(s, static_cast<int>(rgb >> 16));
        s += ';';
        AppendNumber(s, static_cast<int>((rgb >> 8) & 0xFF));
        s += ';';
        AppendNumber(s, static_cast<int>(rgb & 0xFF));
        return;
      }
    }
  }
  bool PenFits(Key key) const {
    Pen unused;
    return SgrFor(st_.pen, key, &unused).empty();
  }
  void SetPenFor(Key key) {
    Pen next;
    const std::string params = SgrFor(st_.pen, key, &next);
    if (params.empty()) return;
    out_ += "\x1b[";
    out_ += params;
    out_ += 'm';
    st_.pen = next;
  }

  void PutCell(int r, int c) {
    const Key key = target_.at(r, c);
    SetPenFor(key);
    out_ += GlyphOf(key);
    st_.keys[static_cast<std::size_t>(r * target_.width + c)] = key;
    st_.row = r;
    st_.col = ColumnAfter(c);
  }

  static std::string Cup(int r, int c) {
    std::string s = "\x1b[";
    if (r != 0 || c != 0) AppendNumber(s, r + 1);
    if (c != 0) {
      s += ';';
      AppendNumber(s, c + 1);
    }
    s += 'H';
    return s;
  }

  // The shortest cursor movement from (from_r, from_c) to (r, c), either
  // coordinate of the start possibly unknown (-1). Horizontal part first, so
  // that a column left unknown after the last one is settled absolutely.
  static std::string Movement(int from_r, int from_c, int r, int c) {
    std::string best = Cup(r, c);
    if (from_r < 0) return best;
    std::string vertical;
    if (r > from_r) {
      vertical = Shorter(Repeat("\n", r - from_r), CsiCount(r - from_r, 'B'));
    } else if (r < from_r) {
      vertical = Shorter(Repeat("\x1bM", from_r - r), CsiCount(from_r - r, 'A'));
    }
    std::string horizontal = CsiCount(c + 1, 'G');
    // Built by appending: GCC 12 at -O3 warns falsely about "\r" + string.
    std::string from_margin = "\r";
    if (c > 0) from_margin += CsiCount(c, 'C');
    horizontal = Shorter(horizontal, from_margin);
    if (from_c >= 0) {
      if (c == from_c) horizontal.clear();
      else if (c > from_c) horizontal = Shorter(horizontal, CsiCount(c - from_c, 'C'));
      else horizontal = Shorter(horizontal, Shorter(Repeat("\b", from_c - c), CsiCount(from_c - c, 'D')));
    }
    return Shorter(best, horizontal + vertical);
  }

  // Moves to (r, c). With may_reprint, a short stretch of unchanged cells
  // in the same row is printed over instead when that is shorter and the
  // pen already fits all of them.
  void MoveTo(int r, int c, bool may_reprint) {
    if (st_.row == r && st_.col == c) return;
    const std::string move = Movement(st_.row, st_.col, r, c);
    if (may_reprint && st_.row == r && st_.col >= 0 && st_.col < c) {
      std::size_t cost = 0;
      bool fits = true;
      for (int x = st_.col; x < c && fits && cost < move.size(); ++x) {
        const Key key = target_.at(r, x);
        fits = PenFits(key);
        cost += GlyphOf(key).size();
      }
      if (fits && cost < move.size()) {
        for (int x = st_.col; x < c; ++x) out_ += GlyphOf(target_.at(r, x));
        st_.col = c;
        return;
      }
    }
    out_ += move;
    st_.row = r;
    st_.col = c;
  }

  std::size_t MovementCost(int from_r, int from_c, std::optional<std::pair<int, int>> to) const {
    return to ? Movement(from_r, from_c, to->first, to->second).size() : 0;
  }

  // A changed blank at (r, c) where erasing paints the background: the
  // blanks of that colour from here on are printed, erased with ECH, or
  // erased to the end of the line, whichever is shortest, counting the
  // move to the next change.
  void PaintBlankStretch(int r, int c) {
    const Key key = target_.at(r, c);
    int end = c;
    while (end < target_.width && target_.at(r, end) == key) ++end;
    int last = c;
    for (int x = c; x < end; ++x)
      if (Changed(r, x)) last = x;
    const int n = last - c + 1;

    MoveTo(r, c, true);
    SetPenFor(key);
    const auto next = NextChanged(r, end);
    const std::size_t print_cost = static_cast<std::size_t>(n) +
                                   MovementCost(r, ColumnAfter(last), NextChanged(r, last + 1));
    std::size_t ech_cost = SIZE_MAX, el_cost = SIZE_MAX;
    if (caps_.ech) ech_cost = CsiCount(n, 'X').size() + MovementCost(r, c, NextChanged(r, last + 1));
    if (end == target_.width && target_.width == target_.term_cols)
      el_cost = 3 + MovementCost(r, c, next);

    if (el_cost < print_cost && el_cost <= ech_cost) {
      out_ += "\x1b[K";
      Erase(r, c, target_.width);
    } else if (ech_cost < print_cost) {
      out_ += CsiCount(n, 'X');
      Erase(r, c, last + 1);
    } else {
      for (int x = c; x <= last; ++x) PutCell(r, x);
    }
  }
  void Erase(int r, int from, int to) {
    const Key erased = ErasedKey();
    for (int x = from; x < to; ++x) st_.keys[static_cast<std::size_t>(r * target_.width + x)] = erased;
  }

  const TerminalCaps& caps_;
  const Image& target_;
  State st_;
  std::string out_;
};

// A scroll that lines up most of the changed rows with rows already shown:
// rows top..bottom move by `by` (up when positive).
struct ScrollPlan {
  int top = 0, bottom = 0, by = 0;
  int gain = 0;  // changed rows that the scroll brings into place
};

std::optional<ScrollPlan> FindScroll(const State& shown, const Image& target) {
  const int h = target.height, w = target.width;
  auto row_hashes = [&](const std::vector<Key>& keys) {
    std::vector<std::uint64_t> hashes(static_cast<std::size_t>(h));
    for (int r = 0; r < h; ++r) {
      std::uint64_t hash = 1469598103934665603ull;
      for (int c = 0; c < w; ++c) hash = (hash ^ keys[static_cast<std::size_t>(r * w + c)]) * 1099511628211ull;
      hashes[static_cast<std::size_t>(r)] = hash;
    }
    return hashes;
  };
  const auto old_hash = row_hashes(shown.keys);
  const auto new_hash = row_hashes(target.keys);
  auto rows_equal = [&](int new_row, int old_row) {
    if (new_hash[static_cast<std::size_t>(new_row)] != old_hash[static_cast<std::size_t>(old_row)]) return false;
    return std::equal(target.keys.begin() + new_row * w, target.keys.begin() + (new_row + 1) * w,
                      shown.keys.begin() + old_row * w);
  };
  std::vector<bool> changed(static_cast<std::size_t>(h));
  for (int r = 0; r < h; ++r) changed[static_cast<std::size_t>(r)] = !rows_equal(r, r);

  std::optional<ScrollPlan> best;
  for (int by = 1; by < h; ++by) {
    for (int dir : {1, -1}) {
      // New row r shows old row r + by * dir.
      int run_start = -1, gain = 0;
      for (int r = 0; r <= h; ++r) {
        const int old_row = r + by * dir;
        const bool match = r < h && old_row >= 0 && old_row < h && rows_equal(r, old_row);
        if (match) {
          if (run_start < 0) {
            run_start = r;
            gain = 0;
          }
          if (changed[static_cast<std::size_t>(r)]) ++gain;
          continue;
        }
        if (run_start >= 0 && gain > 0 && (!best || gain > best->gain)) {
          const int run_end = r - 1;
          best = dir > 0 ? ScrollPlan{run_start, run_end + by, by, gain}
                         : ScrollPlan{run_start - by, run_end, -by, gain};
        }
        run_start = -1;
      }
    }
  }
  return best;
}

}  // namespace

int AnsiColour(int pc_colour) {
  static constexpr std::array<int, 8> kAnsi{0, 4, 2, 6, 1, 5, 3, 7};
  return kAnsi[static_cast<std::size_t>(pc_colour & 7)];
}

std::uint32_t PcRgb(int pc_colour) {
  static constexpr std::array<std::uint32_t, 16> kRgb{
      0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
      0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  return kRgb[static_cast<std::size_t>(pc_colour & 15)];
}

// The palette's colours 0-15 are the theme's; 16-231 are a 6 x 6 x 6 cube
// of the levels 0, 95, 135, ..., 255, and 232-255 a grey ramp 8, 18, ...,
// 238 (xterm's values, which other terminals copy).
int Nearest256(int pc_colour) {
  static const std::array<int, 16> nearest = [] {
    auto rgb_of = [](int index) -> std::array<int, 3> {
      if (index >= 232) {
        const int grey = 8 + 10 * (index - 232);
        return {grey, grey, grey};
      }
      auto level = [](int v) { return v == 0 ? 0 : 55 + 40 * v; };
      const int i = index - 16;
      return {level(i / 36), level(i / 6 % 6), level(i % 6)};
    };
    std::array<int, 16> table{};
    for (int pc = 0; pc < 16; ++pc) {
      const std::uint32_t want = PcRgb(pc);
      const std::array<int, 3> target{static_cast<int>(want >> 16), static_cast<int>((want >> 8) & 0xFF),
                                      static_cast<int>(want & 0xFF)};
      int best = 16;
      long best_distance = -1;
      for (int index = 16; index < 256; ++index) {
        const std::array<int, 3> got = rgb_of(index);
        long distance = 0;
        for (std::size_t k = 0; k < 3; ++k) distance += static_cast<long>(got[k] - target[k]) * (got[k] - target[k]);
        if (best_distance < 0 || distance < best_distance) {
          best = index;
          best_distance = distance;
        }
      }
      table[static_cast<std::size_t>(pc)] = best;
    }
    return table;
  }();
  return nearest[static_cast<std::size_t>(pc_colour & 15)];
}

std::string SizeNotice(int grid_rows, int term_rows, int term_cols) {
  const std::string need = "80 x " + std::to_string(grid_rows);
  const std::string have = std::to_string(term_cols) + " x " + std::to_string(term_rows);
  std::string notice = "darodu needs a terminal of " + need + " (this one is " + have + ")";
  if (static_cast<int>(notice.size()) > term_cols) notice = "needs " + need + ", has " + have;
  if (static_cast<int>(notice.size()) > term_cols) notice.resize(static_cast<std::size_t>(std::max(term_cols, 0)));
  return notice;
}

Renderer::Renderer(TerminalCaps caps) : caps_(caps) {}

void Renderer::Invalidate(TerminalCaps caps) {
  caps_ = caps;
  shown_ = State{};
}

std::string Renderer::Render(const Frame& frame) {
  const Image target = Compose(frame, caps_);
  const bool known = shown_.width == target.width && shown_.height == target.height && !shown_.keys.empty();

  std::string best_out;
  State best_state;
  bool have_best = false;
  auto consider = [&](Painter& painter) {
    if (!have_best || painter.out().size() < best_out.size()) {
      best_out = std::move(painter.out());
      best_state = std::move(painter.state());
      have_best = true;
    }
  };
  // The candidates, preferred in this order when they tie.
  if (known) {
    Painter changes(caps_, target, shown_);
    changes.HideCursorIfUnwanted();
    changes.PaintChanges();
    changes.FinishCursor();
    consider(changes);
  }
  // No other way is shorter than clearing the screen ("[2J").
  if (!have_best || best_out.size() > 4) {
    if (known && caps_.scroll_region) {
      if (const auto plan = FindScroll(shown_, target)) {
        Painter scrolled(caps_, target, shown_);
        scrolled.HideCursorIfUnwanted();
        scrolled.Scroll(plan->top, plan->bottom, plan->by);
        scrolled.PaintChanges();
        scrolled.FinishCursor();
        consider(scrolled);
      }
    }
    Painter full(caps_, target, shown_);
    full.HideCursorIfUnwanted();
    full.ClearScreen();
    full.PaintChanges();
    full.FinishCursor();
    consider(full);
  }
  shown_ = std::move(best_state);
  return best_out;
}

}  // namespace console

#include "terminal/renderer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace terminal {

using backend::kColumns;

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

Key KeyOf(backend::Cell cell) {
  const bool blank = cell.ch == ' ' || cell.ch == 0;
  const unsigned code = blank ? 0x20u : cell.ch;
  return static_cast<Key>(code << 8 | (cell.attr & (blank ? 0x70u : 0x7Fu)));
}
Key BlankKey(int bg) { return static_cast<Key>(0x2000 | bg << 4); }

// A cell's look in black and white: blanks in the terminal's own colours or
// reversed (as BlankKey(7)), other cells with attribute 07h, 0Fh (bold),
// 70h (reverse) or 7Fh.
Key BlackAndWhiteKey(backend::Cell cell) {
  const int fg = cell.attr & 0x0F;
  const int bg = (cell.attr >> 4) & 7;
  const bool reverse = bg == 2 || bg == 3 || bg == 6 || bg == 7;
  if (cell.ch == ' ' || cell.ch == 0 || fg == bg) return reverse ? BlankKey(7) : kDefaultBlank;
  return static_cast<Key>(cell.ch << 8 | (reverse ? 0x70 : 0) | (fg >= 9 ? 0x0F : 0x07));
}
bool IsColourBlank(Key key) { return key >> 8 == 0x20 && key != kDefaultBlank; }
bool IsBlank(Key key) { return IsColourBlank(key) || key == kDefaultBlank; }
int BgOf(Key key) { return key == kDefaultBlank ? kDefaultBg : (key >> 4) & 7; }

// The glyphs of cells by their looks, in the terminal's character set. A
// blank's glyph is 20h's, a space; so is that of the terminal's own blank.
class GlyphTable {
 public:
  explicit GlyphTable(const Charset& charset) : charset_(charset) {}
  const Glyph& glyph_of(Key key) const {
    return charset_.glyph(key == kDefaultBlank ? std::uint8_t{' '}
                                               : static_cast<std::uint8_t>(key >> 8));
  }
  std::string_view of(Key key) const { return glyph_of(key).bytes(); }
  std::size_t size_of(Key key) const { return glyph_of(key).size; }
  const Charset& charset() const { return charset_; }

 private:
  const Charset& charset_;
};

const Charset& CharsetOf(const TerminalCaps& caps) {
  static const std::shared_ptr<const Charset> utf8 = Charset::Utf8();
  return caps.charset ? *caps.charset : *utf8;
}

void AppendNumber(std::string& out, int n) {
  char digits[12];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

std::size_t Digits(int n) {
  return n < 10 ? 1 : n < 100 ? 2 : n < 1000 ? 3 : std::to_string(n).size();
}

// "\x1b[<n><final>", the count left out when it is 1, and its length.
void AppendCsi(std::string& out, int n, char final) {
  out += "\x1b[";
  if (n != 1) AppendNumber(out, n);
  out += final;
}
std::size_t CsiLength(int n) { return 3 + (n != 1 ? Digits(n) : 0); }

void AppendRepeated(std::string& out, std::string_view unit, int n) {
  for (int i = 0; i < n; ++i) out += unit;
}

constexpr std::array<int, 8> kAnsi{0, 4, 2, 6, 1, 5, 3, 7};

constexpr std::array<std::uint32_t, 16> kPcRgb{
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// The palette's colours 0-15 are the theme's; 16-231 are a 6 x 6 x 6 cube
// of the levels 0, 95, 135, ..., 255, and 232-255 a grey ramp 8, 18, ...,
// 238 (xterm's values, which other terminals copy). Worked out by the
// compiler: at run time the search took a sixth of the start-up.
constexpr std::array<int, 16> kNearest256 = [] {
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
  for (std::size_t pc = 0; pc < 16; ++pc) {
    const std::uint32_t want = kPcRgb[pc];
    const std::array<int, 3> target{static_cast<int>(want >> 16),
                                    static_cast<int>((want >> 8) & 0xFF),
                                    static_cast<int>(want & 0xFF)};
    int best = 16;
    long best_distance = -1;
    for (int index = 16; index < 256; ++index) {
      const std::array<int, 3> got = rgb_of(index);
      long distance = 0;
      for (std::size_t k = 0; k < 3; ++k)
        distance += static_cast<long>(got[k] - target[k]) * (got[k] - target[k]);
      if (best_distance < 0 || distance < best_distance) {
        best = index;
        best_distance = distance;
      }
    }
    table[pc] = best;
  }
  return table;
}();

// The SGR parameters of a PC colour as foreground or background, at most
// 16 characters ("38;2;255;255;255").
struct ColourText {
  std::array<char, 16> text{};
  std::size_t size = 0;
};

constexpr ColourText MakeColourText(ColourDepth depth, std::size_t n, bool background) {
  ColourText t;
  auto put = [&](char ch) { t.text[t.size++] = ch; };
  auto word = [&](std::string_view w) {
    for (const char ch : w) put(ch);
  };
  auto number = [&](std::uint32_t v) {
    std::array<char, 3> digits{};
    std::size_t k = 0;
    do {
      digits[k++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v > 0);
    while (k > 0) put(digits[--k]);
  };
  switch (depth) {
    case ColourDepth::kTheme:
      number(static_cast<std::uint32_t>(background ? 40 + kAnsi[n]
                                                   : (n < 8 ? 30 : 90) + kAnsi[n & 7]));
      break;
    case ColourDepth::k256:
      word(background ? "48;5;" : "38;5;");
      number(static_cast<std::uint32_t>(kNearest256[n]));
      break;
    case ColourDepth::kBlackAndWhite:  // reverse video for the one light background
      if (background) put('7');
      break;
    case ColourDepth::kPc:
      word(background ? "48;2;" : "38;2;");
      number(kPcRgb[n] >> 16);
      put(';');
      number((kPcRgb[n] >> 8) & 0xFF);
      put(';');
      number(kPcRgb[n] & 0xFF);
      break;
  }
  return t;
}

// Every colour's parameters at every depth, worked out by the compiler:
// foregrounds 0-15, then backgrounds 0-7.
constexpr auto kColourTexts = [] {
  std::array<std::array<ColourText, 24>, 4> table{};
  for (const ColourDepth depth :
       {ColourDepth::kTheme, ColourDepth::k256, ColourDepth::kPc, ColourDepth::kBlackAndWhite}) {
    auto& texts = table[static_cast<std::size_t>(depth)];
    for (std::size_t n = 0; n < 16; ++n) texts[n] = MakeColourText(depth, n, false);
    for (std::size_t n = 0; n < 8; ++n) texts[16 + n] = MakeColourText(depth, n, true);
  }
  return table;
}();

// The parameters of one SGR, kept on the stack: the longest, a reset with
// bold and two 24-bit colours, has 37 characters.
class SgrParams {
 public:
  void Add(std::string_view part) {
    if (size_ > 0) text_[size_++] = ';';
    std::copy(part.begin(), part.end(), text_.begin() + static_cast<std::ptrdiff_t>(size_));
    size_ += part.size();
  }
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {text_.data(), size_}; }

 private:
  std::array<char, 40> text_{};
  std::size_t size_ = 0;
};

// What the frame asks the terminal to show: the visible part of the grid,
// and for a terminal too small for it, the notice in the terminal's last row.
struct Image {
  int width = 0, height = 0;
  int term_rows = 0, term_cols = 0;  // effective terminal size
  std::vector<Key> keys;
  int cursor_row = -1, cursor_col = -1;  // 0-based; -1: cursor hidden
  Key at(int r, int c) const { return keys[static_cast<std::size_t>(r * width + c)]; }
};

Image Compose(const backend::Frame& frame, const TerminalCaps& caps) {
  const auto key_of = caps.depth == ColourDepth::kBlackAndWhite ? BlackAndWhiteKey : KeyOf;
  const backend::CellGrid& grid = frame.grid;
  Image image;
  image.term_rows = caps.rows > 0 ? caps.rows : grid.rows();
  image.term_cols = caps.cols > 0 ? caps.cols : kColumns;
  image.width = std::min(kColumns, image.term_cols);
  const bool small = image.term_rows < grid.rows() || image.term_cols < kColumns;
  const int grid_rows = small ? std::min(grid.rows(), image.term_rows - 1) : grid.rows();
  image.height = small ? image.term_rows : grid.rows();
  image.keys.assign(static_cast<std::size_t>(image.width * image.height), kDefaultBlank);
  for (int r = 0; r < grid_rows; ++r) {
    const backend::Cell* const cells = &grid.cells()[static_cast<std::size_t>(r * kColumns)];
    Key* const keys = &image.keys[static_cast<std::size_t>(r * image.width)];
    // One loop for each kind of look, each with its function inlined: a
    // call through key_of for every cell doubled the work of a small frame.
    if (caps.depth == ColourDepth::kBlackAndWhite) {
      for (int c = 0; c < image.width; ++c) keys[c] = BlackAndWhiteKey(cells[c]);
    } else {
      for (int c = 0; c < image.width; ++c) keys[c] = KeyOf(cells[c]);
    }
  }
  if (small) {
    const std::string notice = SizeNotice(grid.rows(), image.term_rows, image.term_cols);
    const int last = image.height - 1;
    for (int c = 0; c < image.width; ++c) {
      const std::uint8_t ch = c < static_cast<int>(notice.size())
                                  ? static_cast<std::uint8_t>(notice[static_cast<std::size_t>(c)])
                                  : ' ';
      image.keys[static_cast<std::size_t>(last * image.width + c)] =
          key_of(backend::Cell{ch, kNoticeAttr});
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
      : caps_(caps), target_(target), glyphs_(CharsetOf(caps)), st_(std::move(state)) {}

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
      AppendRepeated(out_, "\n", by);
    } else {
      MoveTo(top, 0, false);
      AppendRepeated(out_, "\x1bM", -by);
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

  // Draws every cell whose look differs from the target, row by row. With
  // may_slide, a row whose contents moved sideways (a drop-down following
  // the bar) is first slid into place with ICH and DCH where that comes out
  // shorter than drawing its changes as they stand.
  // changed_rows, when given, says which rows differ from the target as
  // the painter starts. Gives up once the bytes reach stop_at: another way
  // already took no more.
  void PaintChanges(bool may_slide, const std::vector<bool>* changed_rows = nullptr,
                    std::size_t stop_at = SIZE_MAX) {
    // Painting a row changes no other, so where the rows below start to
    // differ can be found once.
    first_changes_.resize(static_cast<std::size_t>(target_.height));
    for (int r = 0; r < target_.height; ++r) {
      const std::size_t at = static_cast<std::size_t>(r * target_.width);
      const bool same =
          changed_rows ? !(*changed_rows)[static_cast<std::size_t>(r)]
                       : std::memcmp(&st_.keys[at], &target_.keys[at],
                                     sizeof(Key) * static_cast<std::size_t>(target_.width)) == 0;
      first_changes_[static_cast<std::size_t>(r)] = same ? target_.width : NextChangedInRow(r, 0);
    }
    ahead_ = &first_changes_;
    for (int r = 0; r < target_.height && out_.size() < stop_at; ++r) {
      if (first_changes_[static_cast<std::size_t>(r)] >= target_.width) continue;
      const SlidePlans plans = may_slide ? PlanSlides(r) : SlidePlans{};
      if (std::none_of(plans.begin(), plans.end(),
                       [](const auto& plan) { return plan.has_value(); })) {
        PaintRow(r, stop_at);
        continue;
      }
      // The estimate leaves out the moves between the cells still to draw:
      // each way is tried, from the same start, and weighed by the bytes it
      // really takes and those it takes to go on from where it leaves the
      // cursor and the pen. Only row r, the cursor, the pen and the
      // line-drawing set change. A way is given up as soon as its bytes
      // reach the least found so far.
      const std::size_t start = out_.size();
      const auto row = st_.keys.begin() + r * target_.width;
      const auto row_end = row + target_.width;
      std::array<Key, kColumns> before;
      std::copy(row, row_end, before.begin());
      const int row_before = st_.row, col_before = st_.col;
      const Pen pen_before = st_.pen;
      const int set_before = st_.line_drawing;
      PaintRow(r);
      std::size_t least = out_.size() - start + CostToGoOn(r);
      // What the best way left: its bytes, the row, the cursor, the pen and
      // the set.
      best_bytes_.assign(out_, start);
      std::array<Key, kColumns> best_row;
      std::copy(row, row_end, best_row.begin());
      int best_cursor_row = st_.row, best_cursor_col = st_.col;
      Pen best_pen = st_.pen;
      int best_set = st_.line_drawing;
      bool slid = false;
      for (const auto& plan : plans) {
        if (!plan) continue;
        std::copy(before.begin(), before.begin() + target_.width, row);
        st_.row = row_before;
        st_.col = col_before;
        st_.pen = pen_before;
        st_.line_drawing = set_before;
        out_.resize(start);
        Slide(r, *plan);
        PaintRow(r, start + least);
        if (out_.size() >= start + least) continue;
        const std::size_t cost = out_.size() - start + CostToGoOn(r);
        if (cost < least) {
          least = cost;
          best_bytes_.assign(out_, start);
          std::copy(row, row_end, best_row.begin());
          best_cursor_row = st_.row;
          best_cursor_col = st_.col;
          best_pen = st_.pen;
          best_set = st_.line_drawing;
          slid = true;
        }
      }
      out_.resize(start);
      out_ += best_bytes_;
      std::copy(best_row.begin(), best_row.begin() + target_.width, row);
      st_.row = best_cursor_row;
      st_.col = best_cursor_col;
      st_.pen = best_pen;
      st_.line_drawing = best_set;
      slides_ += slid ? 1 : 0;
    }
    ahead_ = nullptr;
  }

  // How many rows PaintChanges slid.
  int slides() const { return slides_; }

 private:
  // Cells from..to (0-based, exclusive) of a row, slid by `by` columns
  // (right when positive); the `by` cells they leave behind are erased,
  // in the pen set for `fill` when that is a blank the erase can paint.
  struct SlidePlan {
    int from = 0, to = 0, by = 0;
    Key fill = kUnknown;
  };
  // The best slide of each kind: left to the end of the line (one DCH),
  // left within it, right to the end (one ICH), right within it.
  using SlidePlans = std::array<std::optional<SlidePlan>, 4>;

  // The move to the first change after row r and the colours it needs.
  std::size_t CostToGoOn(int r) const {
    const auto next = NextChanged(r + 1, 0);
    if (!next) return 0;
    Pen unused;
    const Key key = target_.at(next->first, next->second);
    return MovementCost(st_.row, st_.col, next) + SgrFor(st_.pen, key, &unused).size() +
           SwitchCost(glyphs_.glyph_of(key));
  }

  // Draws row r's changed cells; stops once the bytes reach stop_at.
  void PaintRow(int r, std::size_t stop_at = SIZE_MAX) {
    int c = NextChangedInRow(r, 0);
    while (c < target_.width && out_.size() < stop_at) {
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

  // The slides that line up the most of row r's changed cells with cells
  // already shown, counted in the bytes of the glyphs they save less the
  // bytes of the ICH and DCH they take; only those that save something.
  // Only where the image spans the terminal's lines, since the cells that
  // slide in or off at the end of a line must be the image's own.
  //
  // Sliding left by k: DCH k where the cells land, then (unless they reach
  // the end of the line) ICH k where they end, which keeps the rest of the
  // line in place. Sliding right by k: (unless they reach the end) DCH k
  // where they end, then ICH k where they start.
  SlidePlans PlanSlides(int r) const {
    const std::optional<std::pair<int, int>> stretch = SlideStretch(r);
    if (!stretch) return {};
    const int w = target_.width;
    SlideSearch search(caps_, w, stretch->first, stretch->second,
                       &st_.keys[static_cast<std::size_t>(r * w)],
                       &target_.keys[static_cast<std::size_t>(r * w)]);
    search.ChooseFill();
    search.CountCosts([this](Key key) { return static_cast<int>(glyphs_.size_of(key)); });
    search.ScoreDistances();
    if (caps_.dch) search.LookAtBest(search.left_score, /*left=*/true);
    if (caps_.ich) search.LookAtBest(search.right_score, /*left=*/false);
    return search.best;
  }

  // The first and last changed cells of row r, where sliding could save
  // something; nothing where it cannot.
  std::optional<std::pair<int, int>> SlideStretch(int r) const {
    const int w = target_.width;
    if (!caps_.ich && !caps_.dch) return std::nullopt;
    if (w != target_.term_cols || st_.width != w || st_.height != target_.height)
      return std::nullopt;
    const int first = NextChangedInRow(r, 0);
    if (first >= w) return std::nullopt;
    int last = w - 1;
    while (!Changed(r, last)) --last;
    if (last - first < 4) return std::nullopt;  // nothing an ICH or a DCH could save

    const Key* shown = &st_.keys[static_cast<std::size_t>(r * w)];
    const Key* want = &target_.keys[static_cast<std::size_t>(r * w)];
    // Where only colours changed (a highlight moving along the bar), the
    // text is in place already: sliding it would only take it away.
    bool text_moved = false;
    for (int c = first; c <= last && !text_moved; ++c)
      text_moved = (shown[c] >> 8) != (want[c] >> 8);
    if (!text_moved) return std::nullopt;
    return std::pair{first, last};
  }

  // The search for the best slides of one row's changed stretch
  // first..last (see PlanSlides), from what it shows to what it must.
  struct SlideSearch {
    using Costs = std::array<int, kColumns + 1>;
    static int at(const Costs& a, int c) { return a[static_cast<std::size_t>(c)]; }

    SlideSearch(const TerminalCaps& caps_in, int w_in, int first_in, int last_in,
                const Key* shown_in, const Key* want_in)
        : caps(caps_in),
          w(w_in),
          first(first_in),
          last(last_in),
          shown(shown_in),
          want(want_in),
          widest(std::min(last_in - first_in + 1, w_in - 1)) {}

    // What the erased cells will show: the commonest blank of the changed
    // stretch, where erasing paints it.
    void ChooseFill() {
      std::array<int, 9> count{};  // colour blanks by background, then the terminal's own
      for (int c = first; c <= last; ++c) {
        if (want[c] == kDefaultBlank) ++count[8];
        else if (IsColourBlank(want[c])) ++count[static_cast<std::size_t>(BgOf(want[c]))];
      }
      const auto most = std::max_element(count.begin(), count.end());
      const int bg = static_cast<int>(most - count.begin());
      if (*most > 0 && bg == 8) fill = kDefaultBlank;
      else if (*most > 0 && caps.bce) fill = BlankKey(bg);
    }

    // Bytes to draw each cell: spent today where it changed (need), saved
    // by an erase that leaves it right (erase_gain).
    template <class GlyphSize>
    void CountCosts(GlyphSize&& size_of) {
      for (int c = 0; c < w; ++c) {
        glyph[static_cast<std::size_t>(c)] = size_of(want[c]);
        need[static_cast<std::size_t>(c)] =
            shown[c] != want[c] ? glyph[static_cast<std::size_t>(c)] : 0;
        const int erase_gain = need[static_cast<std::size_t>(c)] -
                               (want[c] == fill ? 0 : glyph[static_cast<std::size_t>(c)]);
        erase_sum[static_cast<std::size_t>(c + 1)] =
            erase_sum[static_cast<std::size_t>(c)] + erase_gain;
      }
    }

    void Offer(std::size_t kind, int gain, int from, int to, int by) {
      if (gain > best_gain[kind]) {
        best_gain[kind] = gain;
        best[kind] = SlidePlan{from, to, by, fill};
      }
    }
    // What erasing the k cells from c saves.
    int Erased(int c, int k) const { return at(erase_sum, c + k) - at(erase_sum, c); }
    static std::pair<int, int> CostsOf(int k) {
      const int single = static_cast<int>(CsiLength(k));
      return std::pair{single, 2 * single + 4};  // a pair, with a short move between
    }

    // Left: shown[c + k] lands on c, for c from x1 up to x2; then the k
    // cells from x2 are erased. Both at or after the first change.
    void SlideLeft(int k) {
      const auto [single, pair] = CostsOf(k);
      sum[static_cast<std::size_t>(first)] = 0;
      for (int c = first; c < w - k; ++c)
        sum[static_cast<std::size_t>(c + 1)] =
            at(sum, c) + at(need, c) - (shown[c + k] == want[c] ? 0 : at(glyph, c));
      int lowest = INT_MAX, lowest_at = first;
      const int pair_end = std::min(last + 1, w - k);
      for (int x2 = first + 1; x2 <= w - k; ++x2) {
        const int x1 = x2 - 1;
        if (x1 <= last && at(sum, x1) < lowest) {
          lowest = at(sum, x1);
          lowest_at = x1;
        }
        const int gain = at(sum, x2) - lowest + Erased(x2, k);
        if (x2 == w - k) Offer(0, gain - single, lowest_at + k, w, -k);
        else if (x2 <= pair_end && caps.ich) Offer(1, gain - pair, lowest_at + k, x2 + k, -k);
      }
    }
    // Right: the k cells from x1 are erased, and shown[c - k] lands on c
    // from p = x1 + k up to q.
    void SlideRight(int k) {
      const auto [single, pair] = CostsOf(k);
      sum[static_cast<std::size_t>(first + k)] = 0;
      for (int c = first + k; c < w; ++c)
        sum[static_cast<std::size_t>(c + 1)] =
            at(sum, c) + at(need, c) - (shown[c - k] == want[c] ? 0 : at(glyph, c));
      int highest = INT_MIN, highest_at = first + k;
      for (int q = first + k + 1; q <= w; ++q) {
        const int p = q - 1;
        if (p - k <= last && Erased(p - k, k) - at(sum, p) > highest) {
          highest = Erased(p - k, k) - at(sum, p);
          highest_at = p;
        }
        if (highest == INT_MIN) break;
        const int gain = at(sum, q) + highest;
        if (q == w) Offer(2, gain - single, highest_at - k, w - k, k);
        else if (q <= last + 1 && caps.dch) Offer(3, gain - pair, highest_at - k, q - k, k);
      }
    }

    // The distances that bring a shown cell onto the first or the last
    // changed cell that is not blank (a frame's corner, as a rule), scored
    // by the bytes of changed cells they line up; the best few each way are
    // looked at closely.
    void ScoreDistances() {
      for (const int step : {1, -1}) {
        int anchor = step > 0 ? first : last;
        while (anchor >= first && anchor <= last &&
               (at(need, anchor) == 0 || IsBlank(want[anchor])))
          anchor += step;
        if (anchor < first || anchor > last) break;
        for (int x = 0; x < w; ++x)
          if (x != anchor && shown[x] == want[anchor]) Score(x - anchor);
      }
    }
    void Score(int k) {
      auto& into = k > 0 ? left_score : right_score;
      const std::size_t at_k = static_cast<std::size_t>(std::abs(k));
      if (std::abs(k) > widest || into[at_k] != 0) return;
      int lined_up = 0;
      for (int c = std::max(first, -k); c <= std::min(last, w - 1 - k); ++c)
        if (at(need, c) > 0 && shown[c + k] == want[c]) lined_up += at(glyph, c);
      into[at_k] = std::max(lined_up, 1);
    }

    // The best distances in one pass: by score, the shorter of two that tie
    // first.
    void LookAtBest(const Costs& scores, bool left) {
      constexpr std::size_t kDistances = 3;
      constexpr int kLeastWorthIt = 8;  // an ICH or a DCH, with the move to it and the pen
      std::array<int, kDistances> top_k{}, top_score{};
      std::size_t found = 0;
      for (int k = 1; k <= widest; ++k) {
        const int value = at(scores, k);
        if (value <= kLeastWorthIt) continue;
        std::size_t i = found;
        while (i > 0 && value > top_score[i - 1]) --i;
        if (i >= kDistances) continue;
        for (std::size_t j = std::min(found, kDistances - 1); j > i; --j) {
          top_k[j] = top_k[j - 1];
          top_score[j] = top_score[j - 1];
        }
        top_k[i] = k;
        top_score[i] = value;
        found = std::min(found + 1, kDistances);
      }
      for (std::size_t n = 0; n < found; ++n) {
        if (left) SlideLeft(top_k[n]);
        else SlideRight(top_k[n]);
      }
    }

    const TerminalCaps& caps;
    int w, first, last;
    const Key* shown;
    const Key* want;
    int widest;
    Key fill = kUnknown;
    Costs glyph{}, need{}, erase_sum{};  // erase_sum: of erase_gain before c
    Costs sum{};                         // prefix sums of what landing saves
    Costs left_score{}, right_score{};
    std::array<int, 4> best_gain{};
    SlidePlans best;
  };

  // Carries out a SlidePlan on row r.
  void Slide(int r, const SlidePlan& plan) {
    const int w = target_.width;
    const int k = std::abs(plan.by);
    if (plan.fill != kUnknown) SetPenFor(plan.fill);
    if (plan.by < 0) {
      MoveTo(r, plan.from - k, false);
      DeleteChars(r, plan.from - k, k);
      if (plan.to < w) {
        MoveTo(r, plan.to - k, false);
        InsertChars(r, plan.to - k, k);
      }
    } else {
      if (plan.to + k < w) {
        MoveTo(r, plan.to, false);
        DeleteChars(r, plan.to, k);
      }
      MoveTo(r, plan.from, false);
      InsertChars(r, plan.from, k);
    }
  }

  // DCH and ICH at (r, c), the cursor there; the cells brought in erased.
  void DeleteChars(int r, int c, int n) {
    AppendCsi(out_, n, 'P');
    const auto row = st_.keys.begin() + r * target_.width;
    std::copy(row + c + n, row + target_.width, row + c);
    std::fill(row + target_.width - n, row + target_.width, ErasedKey());
  }
  void InsertChars(int r, int c, int n) {
    AppendCsi(out_, n, '@');
    const auto row = st_.keys.begin() + r * target_.width;
    std::copy_backward(row + c, row + target_.width - n, row + target_.width);
    std::fill(row + c, row + c + n, ErasedKey());
  }

  bool Changed(int r, int c) const {
    const auto i = static_cast<std::size_t>(r * target_.width + c);
    return st_.keys[i] != target_.keys[i];
  }
  int NextChangedInRow(int r, int c) const {
    const std::size_t at = static_cast<std::size_t>(r * target_.width);
    const Key* const shown = &st_.keys[at];
    const Key* const want = &target_.keys[at];
    // Four cells at a time up to the group that holds a change.
    for (std::uint64_t a = 0, b = 0; c + 4 <= target_.width; c += 4) {
      std::memcpy(&a, shown + c, sizeof a);
      std::memcpy(&b, want + c, sizeof b);
      if (a != b) break;
    }
    while (c < target_.width && shown[c] == want[c]) ++c;
    return c;
  }
  // The next changed cell at or after (r, c) in reading order, if any.
  std::optional<std::pair<int, int>> NextChanged(int r, int c) const {
    for (bool this_row = true; r < target_.height; ++r, c = 0, this_row = false) {
      c = ahead_ && !this_row ? (*ahead_)[static_cast<std::size_t>(r)] : NextChangedInRow(r, c);
      if (c < target_.width) return std::pair{r, c};
    }
    return std::nullopt;
  }

  // What the terminal shows in a cell it has just erased.
  Key ErasedKey() const {
    if (st_.pen.bg == kDefaultBg && st_.pen.bold != -1) return kDefaultBlank;
    if (caps_.bce && st_.pen.bg >= 0 && st_.pen.bg < 8 && st_.pen.bold != -1)
      return BlankKey(st_.pen.bg);
    return kUnknown;
  }

  // The column after writing column c: unknown after the terminal's last one.
  int ColumnAfter(int c) const { return c + 1 >= target_.term_cols ? -1 : c + 1; }

  // What a cell asks of the pen: its background and, unless it is blank,
  // its foreground and bold.
  struct Want {
    bool blank;
    int fg, bg, bold;
  };
  Want WantOf(const Pen& pen, Key key) const {
    if (caps_.depth == ColourDepth::kBlackAndWhite) return BlackAndWhiteWantOf(pen, key);
    Want want{IsBlank(key), pen.fg, BgOf(key), pen.bold};
    if (!want.blank) {
      const int attr_fg = key & 0x0F;
      if (caps_.colours >= 16 || caps_.depth != ColourDepth::kTheme) {
        want.fg = attr_fg;
        want.bold = 0;
      } else {
        want.fg = attr_fg & 7;
        want.bold = attr_fg >> 3;
      }
    }
    return want;
  }
  // The same in black and white: the foreground is always the terminal's
  // own, and the background too but for reverse video (7), which stands for
  // every light one. A reversed blank asks for bold off, as text does: many
  // terminals show bold there as a brighter background.
  static Want BlackAndWhiteWantOf(const Pen& pen, Key key) {
    const int bg = BgOf(key) == 7 ? 7 : kDefaultBg;
    if (IsBlank(key) && bg != 7) return {true, pen.fg, bg, pen.bold};
    return {false, kDefaultFg, bg, IsBlank(key) ? 0 : (key & 0x08) >> 3};
  }
  static bool Fits(const Pen& pen, const Want& want) {
    return pen.bold != -1 && want.bg == pen.bg &&
           (want.blank || (want.fg == pen.fg && want.bold == pen.bold));
  }
  // The SGR parameters of PC colour n (0-15) as foreground or background.
  std::string_view ColourParam(int n, bool background) const {
    const ColourText& text = kColourTexts[static_cast<std::size_t>(caps_.depth)]
                                         [static_cast<std::size_t>(background ? 16 + n : n)];
    return {text.text.data(), text.size};
  }

  // SGR parameters that turn pen into one fit for the cell, and the pen
  // that results. Empty when the pen already fits.
  SgrParams SgrFor(const Pen& pen, Key key, Pen* result) const {
    const Want want = WantOf(pen, key);
    if (Fits(pen, want)) {
      *result = pen;
      return {};
    }
    const bool blank = want.blank;
    const int fg = want.fg, bg = want.bg, bold = want.bold;
    auto fg_param = [&] {
      return fg == kDefaultFg ? std::string_view("39") : ColourParam(fg, false);
    };
    const std::string_view default_bg = caps_.depth == ColourDepth::kBlackAndWhite ? "27" : "49";
    auto bg_param = [&] { return bg == kDefaultBg ? default_bg : ColourParam(bg, true); };
    // From a reset: what differs from the terminal's own colours.
    SgrParams from_reset;
    from_reset.Add("0");
    if (!blank && bold == 1) from_reset.Add("1");
    if (!blank && fg != kDefaultFg) from_reset.Add(fg_param());
    if (bg != kDefaultBg) from_reset.Add(bg_param());
    const Pen reset_pen{blank ? kDefaultFg : fg, bg, blank ? 0 : bold};
    if (pen.bold == -1) {
      *result = reset_pen;
      return from_reset;
    }
    SgrParams step;
    if (!blank && bold != pen.bold) step.Add(bold ? "1" : "22");
    if (!blank && fg != pen.fg) step.Add(fg_param());
    if (bg != pen.bg) step.Add(bg_param());
    if (from_reset.size() < step.size()) {
      *result = reset_pen;
      return from_reset;
    }
    *result = Pen{blank ? pen.fg : fg, bg, blank ? pen.bold : bold};
    return step;
  }
  bool PenFits(Key key) const { return Fits(st_.pen, WantOf(st_.pen, key)); }
  void SetPenFor(Key key) {
    Pen next;
    PutSgr(SgrFor(st_.pen, key, &next), next);
  }
  void PutSgr(const SgrParams& params, const Pen& result) {
    if (params.empty()) return;
    out_ += "\x1b[";
    out_ += params.view();
    out_ += 'm';
    st_.pen = result;
  }

  // The pen for the cell at (r, c) of the target. A blank shows only its
  // background: where the next cell of its run that is not blank, with the
  // same background, is to be drawn after it, that cell's colours are set
  // at once when one sequence for both comes out no longer than two.
  void SetPenForCell(int r, int c) {
    const Key key = target_.at(r, c);
    // In black and white a reversed blank wants bold off, and does not
    // take the colours of the text after it.
    if (!IsColourBlank(key) || PenFits(key) || caps_.depth == ColourDepth::kBlackAndWhite) {
      SetPenFor(key);
      return;
    }
    Pen after_blank;
    const SgrParams for_blank = SgrFor(st_.pen, key, &after_blank);
    int x = c + 1;
    while (x < target_.width && target_.at(r, x) == key) ++x;
    const Key next = x < target_.width ? target_.at(r, x) : kUnknown;
    if (next != kUnknown && !IsBlank(next) && BgOf(next) == BgOf(key) && Changed(r, x)) {
      // Each sequence costs its parameters and 3 bytes, "\x1b[" and "m".
      Pen unused, after_both;
      const std::size_t for_next = SgrFor(after_blank, next, &unused).size();
      const SgrParams together = SgrFor(st_.pen, next, &after_both);
      if (for_next > 0 && together.size() <= for_blank.size() + for_next + 3) {
        PutSgr(together, after_both);
        return;
      }
    }
    PutSgr(for_blank, after_blank);
  }

  // The bytes that switch the terminal to the set the glyph is drawn in
  // (the line-drawing set or the ordinary characters); 0 where it is in it.
  std::size_t SwitchCost(const Glyph& glyph) const {
    const auto& set = glyphs_.charset().line_drawing();
    if (!set || glyph.set == GlyphSet::kEither) return 0;
    const bool on = glyph.set == GlyphSet::kLineDrawing;
    if (st_.line_drawing == (on ? 1 : 0)) return 0;
    return on ? set->on.size() : set->off.size();
  }
  void SwitchSetFor(const Glyph& glyph) {
    if (SwitchCost(glyph) == 0) return;
    const bool on = glyph.set == GlyphSet::kLineDrawing;
    out_ += on ? glyphs_.charset().line_drawing()->on : glyphs_.charset().line_drawing()->off;
    st_.line_drawing = on ? 1 : 0;
  }

  void PutCell(int r, int c) {
    const Key key = target_.at(r, c);
    SetPenForCell(r, c);
    const Glyph& glyph = glyphs_.glyph_of(key);
    SwitchSetFor(glyph);
    out_ += glyph.bytes();
    st_.keys[static_cast<std::size_t>(r * target_.width + c)] = key;
    st_.row = r;
    st_.col = ColumnAfter(c);
  }

  static void AppendCup(std::string& out, int r, int c) {
    out += "\x1b[";
    if (r != 0 || c != 0) AppendNumber(out, r + 1);
    if (c != 0) {
      out += ';';
      AppendNumber(out, c + 1);
    }
    out += 'H';
  }

  // One way of moving the cursor: absolutely (CUP), or a horizontal part
  // followed by a vertical one, each the shorter of two forms. Its length is
  // known before any byte of it is written.
  struct Move {
    enum class Across { kStay, kColumn, kMargin, kRight, kBackspaces, kLeft };
    enum class Along { kStay, kLineFeeds, kDown, kReverseIndexes, kUp };
    bool absolute = true;
    int row = 0, col = 0;  // where to
    Across across = Across::kStay;
    int across_n = 0;
    Along along = Along::kStay;
    int along_n = 0;
    std::size_t length = 0;

    void AppendTo(std::string& out) const {
      if (absolute) {
        AppendCup(out, row, col);
        return;
      }
      switch (across) {
        case Across::kStay: break;
        case Across::kColumn: AppendCsi(out, across_n, 'G'); break;
        case Across::kMargin:
          out += '\r';
          if (across_n > 0) AppendCsi(out, across_n, 'C');
          break;
        case Across::kRight: AppendCsi(out, across_n, 'C'); break;
        case Across::kBackspaces: out.append(static_cast<std::size_t>(across_n), '\b'); break;
        case Across::kLeft: AppendCsi(out, across_n, 'D'); break;
      }
      switch (along) {
        case Along::kStay: break;
        case Along::kLineFeeds: out.append(static_cast<std::size_t>(along_n), '\n'); break;
        case Along::kDown: AppendCsi(out, along_n, 'B'); break;
        case Along::kReverseIndexes: AppendRepeated(out, "\x1bM", along_n); break;
        case Along::kUp: AppendCsi(out, along_n, 'A'); break;
      }
    }
  };

  // The shortest cursor movement from (from_r, from_c) to (r, c), either
  // coordinate of the start possibly unknown (-1). Horizontal part first, so
  // that a column left unknown after the last one is settled absolutely.
  static Move PlanMove(int from_r, int from_c, int r, int c) {
    using Across = Move::Across;
    using Along = Move::Along;
    Move cup;
    cup.row = r;
    cup.col = c;
    cup.length = 3 + (r != 0 || c != 0 ? Digits(r + 1) : 0) + (c != 0 ? 1 + Digits(c + 1) : 0);
    if (from_r < 0) return cup;
    Move rel;
    rel.absolute = false;
    std::size_t vertical = 0;
    if (r > from_r) {
      const int n = r - from_r;
      rel.along_n = n;
      rel.along = CsiLength(n) < static_cast<std::size_t>(n) ? Along::kDown : Along::kLineFeeds;
      vertical = std::min(CsiLength(n), static_cast<std::size_t>(n));
    } else if (r < from_r) {
      const int n = from_r - r;
      rel.along_n = n;
      rel.along =
          CsiLength(n) < static_cast<std::size_t>(2 * n) ? Along::kUp : Along::kReverseIndexes;
      vertical = std::min(CsiLength(n), static_cast<std::size_t>(2 * n));
    }
    // Each choice replaces the one before only when strictly shorter.
    auto choose = [&](std::size_t& best, Across& kind, int& count, Across option, int n,
                      std::size_t length) {
      if (length < best) {
        best = length;
        kind = option;
        count = n;
      }
    };
    std::size_t horizontal = CsiLength(c + 1);
    rel.across = Across::kColumn;
    rel.across_n = c + 1;
    choose(horizontal, rel.across, rel.across_n, Across::kMargin, c,
           1 + (c > 0 ? CsiLength(c) : 0));
    if (from_c >= 0) {
      if (c == from_c) {
        horizontal = 0;
        rel.across = Across::kStay;
      } else if (c > from_c) {
        choose(horizontal, rel.across, rel.across_n, Across::kRight, c - from_c,
               CsiLength(c - from_c));
      } else {
        const int n = from_c - c;
        const bool csi = CsiLength(n) < static_cast<std::size_t>(n);
        choose(horizontal, rel.across, rel.across_n, csi ? Across::kLeft : Across::kBackspaces, n,
               csi ? CsiLength(n) : static_cast<std::size_t>(n));
      }
    }
    rel.length = horizontal + vertical;
    return rel.length < cup.length ? rel : cup;
  }

  // Moves to (r, c). With may_reprint, a short stretch of unchanged cells
  // in the same row is printed over instead when that is shorter and the
  // pen already fits all of them.
  void MoveTo(int r, int c, bool may_reprint) {
    if (st_.row == r && st_.col == c) return;
    const Move move = PlanMove(st_.row, st_.col, r, c);
    if (may_reprint && st_.row == r && st_.col >= 0 && st_.col < c) {
      std::size_t cost = 0;
      bool fits = true;
      for (int x = st_.col; x < c && fits && cost < move.length; ++x) {
        const Key key = target_.at(r, x);
        fits = PenFits(key) && SwitchCost(glyphs_.glyph_of(key)) == 0;
        cost += glyphs_.size_of(key);
      }
      if (fits && cost < move.length) {
        for (int x = st_.col; x < c; ++x) out_ += glyphs_.of(target_.at(r, x));
        st_.col = c;
        return;
      }
    }
    move.AppendTo(out_);
    st_.row = r;
    st_.col = c;
  }

  std::size_t MovementCost(int from_r, int from_c, std::optional<std::pair<int, int>> to) const {
    return to ? PlanMove(from_r, from_c, to->first, to->second).length : 0;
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
    SetPenForCell(r, c);
    const auto next = NextChanged(r, end);
    const std::size_t print_cost = static_cast<std::size_t>(n) + SwitchCost(glyphs_.glyph_of(key)) +
                                   MovementCost(r, ColumnAfter(last), NextChanged(r, last + 1));
    std::size_t ech_cost = SIZE_MAX, el_cost = SIZE_MAX;
    if (caps_.ech) ech_cost = CsiLength(n) + MovementCost(r, c, NextChanged(r, last + 1));
    if (end == target_.width && target_.width == target_.term_cols)
      el_cost = 3 + MovementCost(r, c, next);

    if (el_cost < print_cost && el_cost <= ech_cost) {
      out_ += "\x1b[K";
      Erase(r, c, target_.width);
    } else if (ech_cost < print_cost) {
      AppendCsi(out_, n, 'X');
      Erase(r, c, last + 1);
    } else {
      for (int x = c; x <= last; ++x) PutCell(r, x);
    }
  }
  void Erase(int r, int from, int to) {
    const Key erased = ErasedKey();
    for (int x = from; x < to; ++x)
      st_.keys[static_cast<std::size_t>(r * target_.width + x)] = erased;
  }

  const TerminalCaps& caps_;
  const Image& target_;
  const GlyphTable glyphs_;
  State st_;
  std::string out_;
  std::string best_bytes_;  // PaintChanges' best way for a row so far
  int slides_ = 0;
  // While PaintChanges runs: the first changed column of every row as it
  // began, true of the rows below the one being painted.
  std::vector<int> first_changes_;
  const std::vector<int>* ahead_ = nullptr;
};

// A scroll that lines up most of the changed rows with rows already shown:
// rows top..bottom move by `by` (up when positive).
struct ScrollPlan {
  int top = 0, bottom = 0, by = 0;
  int gain = 0;  // changed rows that the scroll brings into place
};

using RowSummary = Renderer::RowSummary;

// A row's summary: its hash, and for ClearingTakesMore its glyphs' bytes
// and the colour changes between its cells that are not blank.
RowSummary Summarize(const Key* row, int width, const GlyphTable& glyphs) {
  RowSummary summary;
  std::uint64_t hash = 1469598103934665603ull;
  for (int c = 0; c < width; ++c) {
    const Key key = row[c];
    hash = (hash ^ key) * 1099511628211ull;
    if (IsBlank(key)) continue;
    summary.glyph_bytes += static_cast<int>(glyphs.size_of(key));
    const int attr = key & 0x7F;
    if (summary.first_attr < 0) summary.first_attr = attr;
    else if (attr != summary.last_attr) ++summary.attr_changes;
    summary.last_attr = attr;
  }
  summary.hash = hash;
  return summary;
}

// The rows of a frame against the rows shown: which changed, and the
// summaries of the frame's rows (an unchanged row's is the one kept).
struct RowChanges {
  std::vector<bool> changed;
  int changed_rows = 0;
  std::vector<RowSummary> rows;
};

RowChanges CompareRows(const State& shown, const std::vector<RowSummary>& shown_rows,
                       const Image& target, bool known, const Charset& charset) {
  const int h = target.height, w = target.width;
  const GlyphTable glyphs(charset);
  RowChanges changes;
  changes.changed.assign(static_cast<std::size_t>(h), true);
  changes.rows.resize(static_cast<std::size_t>(h));
  for (int r = 0; r < h; ++r) {
    const std::size_t at = static_cast<std::size_t>(r * w);
    const auto i = static_cast<std::size_t>(r);
    if (known) {
      changes.changed[i] = std::memcmp(&shown.keys[at], &target.keys[at],
                                       sizeof(Key) * static_cast<std::size_t>(w)) != 0;
    }
    changes.changed_rows += changes.changed[i] ? 1 : 0;
    changes.rows[i] = changes.changed[i] ? Summarize(&target.keys[at], w, glyphs) : shown_rows[i];
  }
  return changes;
}

std::optional<ScrollPlan> FindScroll(const State& shown, const std::vector<RowSummary>& shown_rows,
                                     const Image& target, const RowChanges& changes) {
  const int h = target.height, w = target.width;
  // A scroll pays only where rows moved: with one changed row at most, the
  // rows it would bring into place are already there.
  if (changes.changed_rows < 2) return std::nullopt;
  const std::vector<bool>& changed = changes.changed;
  auto old_hash = [&](int r) { return shown_rows[static_cast<std::size_t>(r)].hash; };
  auto new_hash = [&](int r) { return changes.rows[static_cast<std::size_t>(r)].hash; };
  auto rows_equal = [&](int new_row, int old_row) {
    if (new_hash(new_row) != old_hash(old_row)) return false;
    return std::equal(target.keys.begin() + new_row * w, target.keys.begin() + (new_row + 1) * w,
                      shown.keys.begin() + old_row * w);
  };
  // Only a distance at which a changed row shows a row shown before can
  // bring a row into place: the others are not looked at.
  std::vector<bool> distance_pays(static_cast<std::size_t>(2 * h));  // old row - new row + h
  bool any_pays = false;
  for (int r = 0; r < h; ++r) {
    if (!changed[static_cast<std::size_t>(r)]) continue;
    for (int old_row = 0; old_row < h; ++old_row) {
      if (old_row != r && rows_equal(r, old_row)) {
        distance_pays[static_cast<std::size_t>(old_row - r + h)] = true;
        any_pays = true;
      }
    }
  }
  if (!any_pays) return std::nullopt;

  std::optional<ScrollPlan> best;
  for (int by = 1; by < h; ++by) {
    for (int dir : {1, -1}) {
      if (!distance_pays[static_cast<std::size_t>(by * dir + h)]) continue;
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

// The shortest colour change at each depth: "\x1b[1m" among the theme
// colours, else the shortest colour's parameters with "\x1b[" and "m"
// ("\x1b[38;5;16m", "\x1b[38;2;0;0;0m").
constexpr auto kLeastColourChange = [] {
  std::array<std::size_t, 4> least{4, 0, 0, 4};
  for (const ColourDepth depth : {ColourDepth::k256, ColourDepth::kPc}) {
    std::size_t shortest = SIZE_MAX;
    for (const ColourText& text : kColourTexts[static_cast<std::size_t>(depth)])
      shortest = std::min(shortest, text.size);
    least[static_cast<std::size_t>(depth)] = shortest + 3;
  }
  return least;
}();

// Whether clearing the screen and drawing the image again takes more than
// `bytes`, counting only what it cannot do without: "[2J", the glyph of
// every cell that is not blank, a colour change wherever the colours of one
// such cell and the next differ, and a move into every row that holds one.
bool ClearingTakesMore(const std::vector<RowSummary>& rows, std::size_t bytes, ColourDepth depth) {
  const std::size_t colour_change = kLeastColourChange[static_cast<std::size_t>(depth)];
  std::size_t least = 4;
  int last_attr = -1;
  for (const RowSummary& row : rows) {
    if (row.first_attr < 0) continue;
    least +=
        static_cast<std::size_t>(row.glyph_bytes) + 1 +
        colour_change * static_cast<std::size_t>(row.attr_changes +
                                                 (last_attr >= 0 && row.first_attr != last_attr));
    last_attr = row.last_attr;
    if (least > bytes) return true;
  }
  return least > bytes;
}

}  // namespace

int AnsiColour(int pc_colour) { return kAnsi[static_cast<std::size_t>(pc_colour & 7)]; }

std::uint32_t PcRgb(int pc_colour) { return kPcRgb[static_cast<std::size_t>(pc_colour & 15)]; }

int Nearest256(int pc_colour) { return kNearest256[static_cast<std::size_t>(pc_colour & 15)]; }

std::string SizeNotice(int grid_rows, int term_rows, int term_cols) {
  const std::string need = "80 x " + std::to_string(grid_rows);
  const std::string have = std::to_string(term_cols) + " x " + std::to_string(term_rows);
  std::string notice = "darodu needs a terminal of " + need + " (this one is " + have + ")";
  if (static_cast<int>(notice.size()) > term_cols) notice = "needs " + need + ", has " + have;
  if (static_cast<int>(notice.size()) > term_cols)
    notice.resize(static_cast<std::size_t>(std::max(term_cols, 0)));
  return notice;
}

namespace {

// Black and white never relies on erasing to paint reverse video.
TerminalCaps Usable(TerminalCaps caps) {
  if (caps.depth == ColourDepth::kBlackAndWhite) caps.bce = false;
  return caps;
}

}  // namespace

Renderer::Renderer(TerminalCaps caps) : caps_(Usable(caps)) {}

void Renderer::Invalidate(TerminalCaps caps) {
  caps_ = Usable(caps);
  shown_ = State{};
}

void Renderer::SetCharset(std::shared_ptr<const Charset> charset) {
  caps_.charset = std::move(charset);
}

std::string Renderer::Render(const backend::Frame& frame) {
  const Image target = Compose(frame, caps_);
  const bool known =
      shown_.width == target.width && shown_.height == target.height && !shown_.keys.empty();
  RowChanges rows = CompareRows(shown_, shown_rows_, target, known, CharsetOf(caps_));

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
    changes.PaintChanges(/*may_slide=*/true, &rows.changed);
    changes.FinishCursor();
    consider(changes);
  }
  // No other way is shorter than clearing the screen ("[2J").
  if (!have_best || best_out.size() > 4) {
    if (known && caps_.scroll_region) {
      if (const auto plan = FindScroll(shown_, shown_rows_, target, rows)) {
        Painter scrolled(caps_, target, shown_);
        scrolled.HideCursorIfUnwanted();
        scrolled.Scroll(plan->top, plan->bottom, plan->by);
        scrolled.PaintChanges(false, nullptr, have_best ? best_out.size() : SIZE_MAX);
        scrolled.FinishCursor();
        consider(scrolled);
      }
    }
    // Not tried when what clearing cannot do without is no shorter.
    if (!have_best || !ClearingTakesMore(rows.rows, best_out.size() - 1, caps_.depth)) {
      Painter full(caps_, target, shown_);
      full.HideCursorIfUnwanted();
      full.ClearScreen();
      full.PaintChanges(false, nullptr,
                        have_best ? best_out.size() : SIZE_MAX);  // nothing left to slide
      full.FinishCursor();
      consider(full);
    }
  }
  shown_ = std::move(best_state);
  // Every way draws the whole frame: what the terminal shows is the
  // frame's rows, whose summaries are kept for the next frame.
  shown_rows_ = std::move(rows.rows);
  return best_out;
}

}  // namespace terminal

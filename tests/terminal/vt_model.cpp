#include "tests/terminal/vt_model.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/utf8.h"

namespace vt_model {

namespace {

// The result has at least one element, because empty text still runs the loop once; Count and Csi
// index p[0] relying on this. "5;" gives {5, -1}. A number too large for int also stays -1, since
// from_chars leaves value untouched then.
std::vector<int> Params(std::string_view text) {
  std::vector<int> params;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(';', start), text.size());
    int value = -1;  // -1: left out
    if (end > start) std::from_chars(text.data() + start, text.data() + end, value);
    params.push_back(value);
    start = end + 1;
  }
  return params;
}

int Count(const std::vector<int>& params) { return params[0] <= 0 ? 1 : params[0]; }

// The VT100's special graphics, 5Fh to 7Eh.
constexpr char32_t kGraphics[] =
    U"\u00A0\u25C6\u2592\u2409\u240C\u240D\u240A\u00B0\u00B1\u2424\u240B"
    U"\u2518\u2510\u250C\u2514\u253C\u23BA\u23BB\u2500\u23BC\u23BD"
    U"\u251C\u2524\u2534\u252C\u2502\u2264\u2265\u03C0\u2260\u00A3\u00B7";

// What byte shows in the 8-bit set, converted by the C library; 0 for a
// byte that is no character of it or a control.
char32_t EightBitChar(const std::string& codeset, unsigned char byte) {
  const iconv_t cd = iconv_open("UTF-8", codeset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
  char in[1] = {static_cast<char>(byte)};
  char out[8];
  char* in_at = in;
  char* out_at = out;
  std::size_t in_left = 1, out_left = sizeof out;
  const std::size_t done = iconv(cd, &in_at, &in_left, &out_at, &out_left);
  iconv_close(cd);
  if (done != 0) return 0;
  const base::utf8::Step step = base::utf8::Decode(std::string_view(out, sizeof out - out_left));
  if (step.status != base::utf8::Status::kChar || step.ch < 0xA0) return 0;
  return step.ch;
}

}  // namespace

Terminal::Terminal(int rows, int cols, bool bce, bool autowrap)
    : rows_(rows),
      cols_(cols),
      bce_(bce),
      autowrap_(autowrap),
      cells_(static_cast<std::size_t>(rows * cols)),
      bottom_(rows - 1) {
  SetCharset("UTF-8");
}

void Terminal::SetCharset(const std::string& codeset,
                          const std::vector<std::pair<char, char32_t>>& additions, bool graphics) {
  utf8_ = codeset == "UTF-8";
  has_graphics_ = graphics;
  high_.assign(128, 0);
  if (!utf8_)
    for (int byte = 0x80; byte < 0x100; ++byte)
      high_[static_cast<std::size_t>(byte - 0x80)] =
          EightBitChar(codeset, static_cast<unsigned char>(byte));
  graphics_.assign(128, 0);
  for (int byte = 0x5F; byte <= 0x7E; ++byte)
    graphics_[static_cast<std::size_t>(byte)] = kGraphics[byte - 0x5F];
  for (const auto& [byte, looks] : additions) graphics_[static_cast<std::size_t>(byte)] = looks;
}

ModelCell Terminal::Erased() const {
  return ModelCell{U' ', -1, bce_ ? bg_ : -1, false, bce_ && erase_reverses_ && reverse_};
}

void Terminal::Scribble(std::mt19937& rng) {
  std::uniform_int_distribution<int> glyph(0x21, 0x7E), colour(-1, 7), fg(-1, 15), coin(0, 1);
  for (ModelCell& c : cells_) {
    c = ModelCell{static_cast<char32_t>(glyph(rng)), fg(rng), colour(rng), coin(rng) == 1,
                  coin(rng) == 1};
  }
  row_ = std::uniform_int_distribution<int>(0, rows_ - 1)(rng);
  col_ = std::uniform_int_distribution<int>(0, cols_ - 1)(rng);
  fg_ = fg(rng);
  bg_ = colour(rng);
  bold_ = coin(rng) == 1;
  reverse_ = coin(rng) == 1;
  visible_ = coin(rng) == 1;
  wrap_pending_ = false;
  // Left in the special graphics by whoever used them last: called in as
  // G0, or by SO where G1 holds them.
  if (!utf8_ && has_graphics_) {
    g0_graphics_ = coin(rng) == 1;
    shifted_ = g1_graphics_ && coin(rng) == 1;
  }
}

void Terminal::ScrollUp(int top, int bottom) {
  // Rows are copied from the top down so that each is read before it is overwritten; ScrollDown
  // runs the other way for the same reason.
  for (int r = top; r < bottom; ++r)
    for (int c = 0; c < cols_; ++c) cell(r, c) = at(r + 1, c);
  for (int c = 0; c < cols_; ++c) cell(bottom, c) = Erased();
}

void Terminal::ScrollDown(int top, int bottom) {
  for (int r = bottom; r > top; --r)
    for (int c = 0; c < cols_; ++c) cell(r, c) = at(r - 1, c);
  for (int c = 0; c < cols_; ++c) cell(top, c) = Erased();
}

void Terminal::LineFeed() {
  wrap_pending_ = false;
  // Only the region's bottom row scrolls. A cursor below the region moves down until the last
  // screen row and then stays there. The column is kept.
  if (row_ == bottom_) ScrollUp(top_, bottom_);
  else if (row_ < rows_ - 1) ++row_;
}

void Terminal::ReverseIndex() {
  wrap_pending_ = false;
  if (row_ == top_) ScrollDown(top_, bottom_);
  else if (row_ > 0) --row_;
}

void Terminal::Print(char32_t ch) {
  if ((shifted_ ? g1_graphics_ : g0_graphics_) && ch < 0x80 &&
      graphics_[static_cast<std::size_t>(ch)] != 0)
    ch = graphics_[static_cast<std::size_t>(ch)];
  if (wrap_pending_) {
    col_ = 0;
    LineFeed();
  }
  cell(row_, col_) = ModelCell{ch, fg_, bg_, bold_, reverse_};
  if (col_ < cols_ - 1) ++col_;
  else wrap_pending_ = autowrap_;
}

// ESC ( and ESC ) name the set of G0 and G1: ASCII (B) or the special
// graphics (0).
std::string Terminal::Escape(char intermediate, char final) {
  if (!has_graphics_ || (intermediate != '(' && intermediate != ')') ||
      (final != 'B' && final != '0'))
    return std::string("ESC ") + intermediate + final;
  (intermediate == '(' ? g0_graphics_ : g1_graphics_) = final == '0';
  return {};
}

std::string Terminal::Csi(std::string_view text, char final) {
  const bool dec = !text.empty() && text[0] == '?';
  const std::vector<int> p = Params(dec ? text.substr(1) : text);
  const std::string what = "CSI " + std::string(text) + final;
  if (dec) {
    if (final != 'h' && final != 'l') return what;
    for (int mode : p) {
      if (mode == 25) visible_ = final == 'h';
      else if (mode == 7) autowrap_ = final == 'h';
      else return what;
    }
    return {};
  }
  if (final != 'm') wrap_pending_ = false;
  switch (final) {
    case 'H': {
      const int r = p[0] <= 0 ? 1 : p[0];
      const int c = p.size() < 2 || p[1] <= 0 ? 1 : p[1];
      row_ = std::min(r, rows_) - 1;
      col_ = std::min(c, cols_) - 1;
      return p.size() <= 2 ? std::string() : what;
    }
    case 'A': row_ = std::max(row_ - Count(p), 0); return {};
    case 'B': row_ = std::min(row_ + Count(p), rows_ - 1); return {};
    case 'C': col_ = std::min(col_ + Count(p), cols_ - 1); return {};
    case 'D': col_ = std::max(col_ - Count(p), 0); return {};
    case 'G': col_ = std::min(Count(p), cols_) - 1; return {};
    case 'J':
      if (p.size() != 1 || p[0] != 2) return what;
      std::fill(cells_.begin(), cells_.end(), Erased());
      return {};
    case 'K':
      if (p.size() != 1 || p[0] > 0) return what;
      for (int c = col_; c < cols_; ++c) cell(row_, c) = Erased();
      return {};
    case '@': {  // ICH: the rest of the line slides right, its end is lost
      const int n = std::min(Count(p), cols_ - col_);
      for (int c = cols_ - 1; c >= col_ + n; --c) cell(row_, c) = at(row_, c - n);
      for (int c = col_; c < col_ + n; ++c) cell(row_, c) = Erased();
      return {};
    }
    case 'P': {  // DCH: the rest of the line slides left, erased cells come in
      const int n = std::min(Count(p), cols_ - col_);
      for (int c = col_; c < cols_ - n; ++c) cell(row_, c) = at(row_, c + n);
      for (int c = cols_ - n; c < cols_; ++c) cell(row_, c) = Erased();
      return {};
    }
    case 'X':
      for (int c = col_; c < std::min(cols_, col_ + Count(p)); ++c) cell(row_, c) = Erased();
      return {};
    case 'r': {
      const int top = p[0] <= 0 ? 1 : p[0];
      const int bottom = p.size() < 2 || p[1] <= 0 ? rows_ : p[1];
      if (top >= bottom || bottom > rows_) return what;
      top_ = top - 1;
      bottom_ = bottom - 1;
      row_ = col_ = 0;
      return {};
    }
    case 'm':
      for (std::size_t i = 0; i < p.size(); ++i) {
        const int v = p[i];
        if ((v == 38 || v == 48) && i + 2 < p.size() && p[i + 1] == 5) {
          if (p[i + 2] < 0 || p[i + 2] > 255) return what;
          (v == 38 ? fg_ : bg_) = 256 + p[i + 2];
          i += 2;
          continue;
        }
        if ((v == 38 || v == 48) && i + 4 < p.size() && p[i + 1] == 2) {
          int rgb = 0;
          for (std::size_t k = i + 2; k < i + 5; ++k) {
            if (p[k] < 0 || p[k] > 255) return what;
            rgb = rgb << 8 | p[k];
          }
          (v == 38 ? fg_ : bg_) = kRgbColour | rgb;
          i += 4;
          continue;
        }
        if (v <= 0) {
          fg_ = bg_ = -1;
          bold_ = reverse_ = false;
        } else if (v == 1) bold_ = true;
        else if (v == 22) bold_ = false;
        else if (v == 7) reverse_ = true;
        else if (v == 27) reverse_ = false;
        else if (v >= 30 && v <= 37) fg_ = v - 30;
        else if (v == 39) fg_ = -1;
        else if (v >= 40 && v <= 47) bg_ = v - 40;
        else if (v == 49) bg_ = -1;
        else if (v >= 90 && v <= 97) fg_ = v - 90 + 8;
        else return what;
      }
      return {};
    default: return what;
  }
}

std::string Terminal::Feed(std::string_view bytes) {
  std::size_t i = 0;
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  while (i < bytes.size()) {
    const unsigned char b = byte(i);
    if (b == 0x1B) {
      if (i + 1 >= bytes.size()) return "lone ESC at the end";
      if (bytes[i + 1] == 'M') {
        ReverseIndex();
        i += 2;
        continue;
      }
      if (bytes[i + 1] == '(' || bytes[i + 1] == ')') {
        if (i + 2 >= bytes.size()) return "unfinished ESC " + std::string(1, bytes[i + 1]);
        if (std::string bad = Escape(bytes[i + 1], bytes[i + 2]); !bad.empty()) return bad;
        i += 3;
        continue;
      }
      if (bytes[i + 1] != '[') return "ESC " + std::string(1, bytes[i + 1]);
      std::size_t j = i + 2;
      while (j < bytes.size() && (std::isdigit(byte(j)) || bytes[j] == ';' || bytes[j] == '?')) ++j;
      if (j >= bytes.size()) return "unfinished CSI";
      if (std::string bad = Csi(bytes.substr(i + 2, j - i - 2), bytes[j]); !bad.empty()) return bad;
      i = j + 1;
    } else if (b == '\r') {
      wrap_pending_ = false;
      col_ = 0;
      ++i;
    } else if (b == '\n') {
      LineFeed();
      ++i;
    } else if (b == '\b') {
      wrap_pending_ = false;
      col_ = std::max(col_ - 1, 0);
      ++i;
    } else if (has_graphics_ && (b == 0x0E || b == 0x0F)) {  // SO, SI
      shifted_ = b == 0x0E;
      ++i;
    } else if (b < 0x20 || b == 0x7F) {
      return "control byte " + std::to_string(b);
    } else if (!utf8_) {
      const char32_t ch = b < 0x80 ? b : high_[b - 0x80u];
      if (ch == 0) return "byte " + std::to_string(b) + ", no character of the set";
      Print(ch);
      ++i;
    } else {
      const base::utf8::Step step = base::utf8::Decode(bytes.substr(i));
      if (step.status != base::utf8::Status::kChar) return "bad UTF-8";
      if (step.ch >= 0x80 && step.ch < 0xA0) return "C1 control";
      Print(step.ch);
      i += step.length;
    }
  }
  return {};
}

}  // namespace vt_model

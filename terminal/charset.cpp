#include "terminal/charset.h"

#include <iconv.h>

#include <functional>
#include <string_view>

#include "base/cp437.h"
#include "base/utf8.h"

namespace terminal {

namespace {

// What each name of the line-drawing set looks like, as terminals of the
// VT100's kind draw it (the block, the arrows and the board are the
// additions that terminfo names and some terminals have).
char32_t LooksOf(char name) {
  switch (name) {
    case '`': return U'\u25C6';  // diamond
    case 'a': return U'\u2592';  // checkerboard
    case 'f': return U'\u00B0';
    case 'g': return U'\u00B1';
    case 'h': return U'\u2591';  // board of squares
    case 'j': return U'\u2518';
    case 'k': return U'\u2510';
    case 'l': return U'\u250C';
    case 'm': return U'\u2514';
    case 'n': return U'\u253C';
    case 'q': return U'\u2500';
    case 't': return U'\u251C';
    case 'u': return U'\u2524';
    case 'v': return U'\u2534';
    case 'w': return U'\u252C';
    case 'x': return U'\u2502';
    case 'y': return U'\u2264';
    case 'z': return U'\u2265';
    case '{': return U'\u03C0';
    case '}': return U'\u00A3';
    case '~': return U'\u00B7';
    case '+': return U'\u2192';
    case ',': return U'\u2190';
    case '-': return U'\u2191';
    case '.': return U'\u2193';
    case '0': return U'\u2588';  // solid block
    default: return 0;
  }
}

// The names that may stand in for a code page 437 character, best first:
// the double and mixed frames drawn with the single lines of the same
// shape, the shades and blocks with the checkerboard or the block.
std::string_view StandInsFor(std::uint8_t code) {
  // 0xB3 to 0xDA: the frame characters, in code page 437's order.
  static constexpr std::string_view kFrames =
      "xuuukkuxkjjjk"
      "mvwtqnttmlvwtqnv"
      "vwwmmllnnjl";
  if (code >= 0xB3 && code <= 0xDA) return kFrames.substr(code - 0xB3u, 1);
  switch (code) {
    case 0x04: return "`";  // diamond
    case 0x10:
    case 0x1A: return "+";  // right
    case 0x11:
    case 0x1B: return ",";  // left
    case 0x18:
    case 0x1E: return "-";  // up
    case 0x19:
    case 0x1F: return ".";  // down
    case 0x9C: return "}";
    case 0xB0: return "ha";
    case 0xB1:
    case 0xB2: return "a";
    case 0xDB:
    case 0xDC:
    case 0xDD:
    case 0xDE:
    case 0xDF: return "0a";
    case 0xE3: return "{";
    case 0xF1: return "g";
    case 0xF2: return "z";
    case 0xF3: return "y";
    case 0xF8: return "f";
    case 0xF9:
    case 0xFA: return "~";
    default: return {};
  }
}

// Whether the set is DEC's special graphics called in by ESC ( 0, or by SO
// once ESC ) 0 has named it: it draws every byte from 20h to 5Eh as ASCII
// does, except those the entry uses for line drawing.
bool IsDecGraphics(const LineDrawing& line_drawing) {
  return line_drawing.on == "\x1b(0" ||
         (line_drawing.on == "\x0e" && line_drawing.enable.find("\x1b)0") != std::string::npos);
}

// The byte that draws a character in the locale's set, never a control's;
// nullopt where the set has none.
using NativeByte = std::function<std::optional<std::uint8_t>(char32_t)>;

// The C library's conversion from UTF-8 into one character set.
class Converter {
 public:
  explicit Converter(const std::string& to) : cd_(iconv_open(to.c_str(), "UTF-8")) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // The one byte the set gives ch as, converted exactly (not
  // transliterated); nullopt where it has none, or needs more bytes.
  std::optional<std::uint8_t> Byte(char32_t ch) {
    std::string in;
    base::AppendUtf8(in, ch);
    char out[16];
    char* in_at = in.data();
    char* out_at = out;
    std::size_t in_left = in.size(), out_left = sizeof out;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // the initial shift state
    if (iconv(cd_, &in_at, &in_left, &out_at, &out_left) != 0) return std::nullopt;
    if (iconv(cd_, nullptr, nullptr, &out_at, &out_left) != 0) return std::nullopt;
    if (sizeof out - out_left != 1) return std::nullopt;
    return static_cast<std::uint8_t>(out[0]);
  }

 private:
  iconv_t cd_;
};

bool IsControl(std::uint8_t byte) { return byte < 0x20 || byte == 0x7F; }

Glyph OneByte(char byte, GlyphSet set, char32_t shows) {
  Glyph glyph;
  glyph.data[0] = byte;
  glyph.size = 1;
  glyph.set = set;
  glyph.shows = shows;
  return glyph;
}

std::shared_ptr<const Charset> Build(const NativeByte& native,
                                     const std::optional<LineDrawing>& line_drawing) {
  // The byte that draws each name of the line-drawing set, where the
  // terminal has it, and the bytes that set does not draw as ASCII.
  std::array<std::optional<std::uint8_t>, 128> drawn_by{};
  std::array<bool, 256> differs{};
  const bool dec = line_drawing && IsDecGraphics(*line_drawing);
  if (line_drawing) {
    const std::string& acsc = line_drawing->acsc;
    for (std::size_t i = 0; i + 1 < acsc.size(); i += 2) {
      const auto name = static_cast<std::uint8_t>(acsc[i]),
                 byte = static_cast<std::uint8_t>(acsc[i + 1]);
      if (name < 128 && LooksOf(static_cast<char>(name)) != 0 && !IsControl(byte))
        drawn_by[name] = byte;
      differs[name] = differs[byte] = true;
    }
  }
  for (int byte = 0x5F; byte <= 0x7E; ++byte) differs[static_cast<std::size_t>(byte)] = true;
  auto text_set = [&](std::uint8_t byte) {
    if (!line_drawing || (dec && byte >= 0x20 && byte <= 0x5E && !differs[byte]))
      return GlyphSet::kEither;
    return GlyphSet::kText;
  };

  std::array<Glyph, 256> glyphs;
  bool uses_line_drawing = false;
  for (int code = 0; code < 256; ++code) {
    const auto cp437 = static_cast<std::uint8_t>(code);
    const char32_t ch = code == 0 ? U' ' : base::Cp437ToUnicode(cp437);
    Glyph glyph;
    if (const auto byte = native(ch)) {
      glyph = OneByte(static_cast<char>(*byte), text_set(*byte), ch);
    } else {
      for (const char name : StandInsFor(cp437)) {
        if (const auto drawn = drawn_by[static_cast<std::size_t>(name)]) {
          glyph = OneByte(static_cast<char>(*drawn), GlyphSet::kLineDrawing, LooksOf(name));
          uses_line_drawing = true;
          break;
        }
      }
      if (glyph.size == 0) {
        const char ascii = NearestAscii(cp437);
        glyph = OneByte(ascii, text_set(static_cast<std::uint8_t>(ascii)),
                        static_cast<char32_t>(ascii));
      }
    }
    glyphs[static_cast<std::size_t>(code)] = std::move(glyph);
  }
  // Without a glyph from the line-drawing set, nothing ever switches to it.
  if (!uses_line_drawing) {
    for (Glyph& glyph : glyphs) glyph.set = GlyphSet::kEither;
    return std::make_shared<const Charset>(glyphs, false, std::nullopt);
  }
  return std::make_shared<const Charset>(glyphs, false, line_drawing);
}

}  // namespace

// The VT100's own names, each drawn by its own byte.
LineDrawing LineDrawing::Dec() {
  return LineDrawing{"", "\x1b(0", "\x1b(B", "``aaffggjjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~"};
}

char NearestAscii(std::uint8_t code) {
  static constexpr std::string_view kLow = " oo*****#oooodd*><|!PS_|^v><L-^v";
  static constexpr std::string_view kHigh =
      "CueaaaaceeeiiiAA"
      "EaAooouuyOUcLYPf"
      "aiounNao?--?\?!<>"
      "###|++++++|+++++"
      "++++-++++++++=++"
      "+++++++++++#####"
      "aBGpSsutFOOd8fen"
      "=+><||/~o..vn2# ";
  if (code < 0x20) return kLow[code];
  if (code == 0x7F) return '^';
  if (code >= 0x80) return kHigh[code - 0x80u];
  return static_cast<char>(code);
}

std::shared_ptr<const Charset> Charset::Utf8() {
  static const std::shared_ptr<const Charset> utf8 = [] {
    std::array<Glyph, 256> glyphs;
    for (int code = 0; code < 256; ++code) {
      char32_t ch = code == 0 ? U' ' : base::Cp437ToUnicode(static_cast<std::uint8_t>(code));
      if (ch < 0x20 || (ch >= 0x7F && ch < 0xA0)) ch = U'\uFFFD';
      Glyph& glyph = glyphs[static_cast<std::size_t>(code)];
      auto put = [&](char32_t byte) { glyph.data[glyph.size++] = static_cast<char>(byte); };
      if (ch < 0x80) {
        put(ch);
      } else if (ch < 0x800) {
        put(0xC0 | ch >> 6);
        put(0x80 | (ch & 0x3F));
      } else {
        put(0xE0 | ch >> 12);
        put(0x80 | (ch >> 6 & 0x3F));
        put(0x80 | (ch & 0x3F));
      }
      glyph.shows = ch;
    }
    return std::make_shared<const Charset>(glyphs, true, std::nullopt);
  }();
  return utf8;
}

std::shared_ptr<const Charset> Charset::EightBit(const std::string& codeset,
                                                 const std::optional<LineDrawing>& line_drawing) {
  Converter converter(codeset);
  if (!converter.ok()) return nullptr;
  return Build(
      [&converter](char32_t ch) -> std::optional<std::uint8_t> {
        const auto byte = converter.Byte(ch);
        if (!byte || IsControl(*byte)) return std::nullopt;
        return byte;
      },
      line_drawing);
}

std::optional<std::array<char32_t, 128>> HighHalfOf(const std::string& codeset) {
  const iconv_t cd = iconv_open("UTF-8", codeset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::array<char32_t, 128> high{};
  for (std::size_t i = 0; i < high.size(); ++i) {
    char in = static_cast<char>(0x80 + i);
    char out[8];
    char* in_at = &in;
    char* out_at = out;
    std::size_t in_left = 1, out_left = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &in_at, &in_left, &out_at, &out_left) != 0) continue;
    const base::utf8::Step step = base::utf8::Decode(std::string_view(out, sizeof out - out_left));
    if (step.status == base::utf8::Status::kChar) high[i] = step.ch;
  }
  iconv_close(cd);
  return high;
}

std::shared_ptr<const Charset> Charset::Ascii(const std::optional<LineDrawing>& line_drawing) {
  return Build(
      [](char32_t ch) -> std::optional<std::uint8_t> {
        if (ch < 0x20 || ch >= 0x7F) return std::nullopt;
        return static_cast<std::uint8_t>(ch);
      },
      line_drawing);
}

}  // namespace terminal

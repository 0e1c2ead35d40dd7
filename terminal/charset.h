// How each code page 437 character reaches the terminal: the bytes that draw
// it in the terminal's character set, which the locale names.
//
// In UTF-8 every character is sent as itself. In an 8-bit set (ISO-8859-1,
// KOI8-R, code page 437 itself, ...) a character the set has is sent as its
// byte; a frame or block character it lacks is drawn from the terminal's
// line-drawing set (DEC's special graphics, switched on and off with the
// sequences the terminfo entry names); anything else is sent as the nearest
// ASCII character ("u" for "ü" in a set without it). Every character takes
// one cell either way.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace terminal {

// The terminal's line-drawing set as its terminfo entry gives it.
struct LineDrawing {
  std::string enable;  // "enacs": sent once at set-up, names the set "on" calls in
  std::string on;      // "smacs": the line-drawing set from here on
  std::string off;     // "rmacs": the ordinary characters again
  // "acsc": pairs of a VT100 name ('q' the horizontal line, 'x' the
  // vertical, 'l' the top left corner, ...) and the byte that draws it.
  std::string acsc;

  // DEC's special graphics as every VT-style terminal has them: "\x1b(0"
  // and "\x1b(B", each of the VT100's names drawn by its own byte.
  static LineDrawing Dec();
};

// Which of the terminal's sets a glyph's bytes must be sent in.
enum class GlyphSet : std::uint8_t {
  kEither,       // both draw it alike (a blank, a capital under DEC's graphics)
  kText,         // the ordinary characters
  kLineDrawing,  // the line-drawing set
};

// Held in place, not in a string: the tables are made before the first
// frame.
struct Glyph {
  std::array<char, 3> data{};  // UTF-8 takes three at most: code page 437 is in the first 65,536
  std::uint8_t size = 0;
  GlyphSet set = GlyphSet::kEither;
  char32_t shows = U' ';  // what the terminal shows: the character itself or its stand-in

  std::string_view bytes() const { return {data.data(), size}; }
};

class Charset {
 public:
  // Every character as the UTF-8 of its glyph. A glyph that would reach the
  // terminal as a control character is replaced, so that no cell is one.
  static std::shared_ptr<const Charset> Utf8();
  // The 8-bit set named as the C library names it (nl_langinfo(CODESET)),
  // with the terminal's line-drawing set, if it has one; nullptr when the
  // C library does not know the set. Only a character the set gives as one
  // byte, not a control, is sent as that byte.
  static std::shared_ptr<const Charset> EightBit(const std::string& codeset,
                                                 const std::optional<LineDrawing>& line_drawing);
  // ASCII and the line-drawing set: for a terminal known only to be no
  // UTF-8 one.
  static std::shared_ptr<const Charset> Ascii(const std::optional<LineDrawing>& line_drawing);

  Charset(const std::array<Glyph, 256>& glyphs, bool utf8, std::optional<LineDrawing> line_drawing)
      : glyphs_(glyphs), utf8_(utf8), line_drawing_(std::move(line_drawing)) {}

  const Glyph& glyph(std::uint8_t code) const { return glyphs_[code]; }
  bool utf8() const { return utf8_; }
  // The set the line-drawing glyphs use; nullopt when no glyph does.
  const std::optional<LineDrawing>& line_drawing() const { return line_drawing_; }

 private:
  std::array<Glyph, 256> glyphs_;
  bool utf8_ = false;
  std::optional<LineDrawing> line_drawing_;
};

// What each byte from 80h on stands for when typed in the 8-bit set named
// as the C library names it: 0 where the set has no character there;
// nullopt when the C library does not know the set.
std::optional<std::array<char32_t, 128>> HighHalfOf(const std::string& codeset);

// The nearest ASCII character to each code page 437 character, for a
// terminal that has neither it nor a line-drawing stand-in for it: "u" for
// "ü", "+" for a corner, "#" for a block.
char NearestAscii(std::uint8_t code);

}  // namespace terminal

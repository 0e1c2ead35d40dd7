#include "terminal/input_decoder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "base/cp437.h"
#include "terminal/charset.h"

namespace terminal {

using backend::Clock;

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kDelay{25};

// Events as short names, so that a failing row shows keys, not bytes:
// "a", "Alt+s", "Enter", "^A" (code 1), "\x82", "Up", "Alt+F1", "Mouse 12,1 [1]",
// "AltDown", "SIGINT", "ProtocolReply 31"; text keys as the character and
// its byte, "é=\x82", "♥=\x03", or alone when it has none, "€"; pasted
// characters one after another as "pasted «Hi, é=\x82»", ASCII alone.
std::string KeyName(const backend::KeyEvent& key) {
  if (key.pasted) {
    // Never with Alt or a scan code, and always text.
    if (key.alt || key.scan != 0 || key.text == 0) return "impossible pasted key";
    std::string name = "pasted «";
    base::AppendUtf8(name, key.text);
    if (key.text != key.ch && key.ch != 0) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "=\\x%02X", key.ch);
      name += buf;
    }
    return name + "»";
  }
  if (key.text != 0) {
    std::string name = key.alt ? "Alt+" : "";
    base::AppendUtf8(name, key.text);
    if (key.ch == 0 && key.scan == 0) return name;
    char buf[16];
    std::snprintf(buf, sizeof buf, "=\\x%02X", key.ch);
    return name + buf + (key.scan != 0 ? " with a scan code" : "");
  }
  std::string name = key.alt ? "Alt+" : "";
  if (key.ch == 0) {
    static const std::pair<int, const char*> kNames[] = {
        {72, "Up"},   {80, "Down"}, {75, "Left"}, {77, "Right"}, {71, "Home"}, {79, "End"},
        {73, "PgUp"}, {81, "PgDn"}, {82, "Ins"},  {83, "Del"},   {133, "F11"}, {134, "F12"}};
    for (const auto& [scan, text] : kNames) {
      if (key.scan == scan) return name + text;
    }
    if (key.scan >= 59 && key.scan <= 68) return name + "F" + std::to_string(key.scan - 58);
    return name + "scan " + std::to_string(key.scan);
  }
  if (key.scan != 0) name += "scan " + std::to_string(key.scan) + " with ";
  switch (key.ch) {
    case 8: return name + "Bksp";
    case 9: return name + "Tab";
    case 13: return name + "Enter";
    case 27: return name + "Esc";
    default: break;
  }
  if (key.ch < 0x20) return name + "^" + static_cast<char>('@' + key.ch);
  if (key.ch < 0x7F) return name + static_cast<char>(key.ch);
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02X", key.ch);
  return name + buf;
}

std::string Name(const DecodedEvent& event) {
  struct Namer {
    std::string operator()(const backend::InputEvent& input) const {
      return std::visit(*this, input);
    }
    std::string operator()(const backend::KeyEvent& key) const { return KeyName(key); }
    std::string operator()(const backend::MouseEvent& m) const {
      return "Mouse " + std::to_string(m.col) + "," + std::to_string(m.row) + " [" +
             std::to_string(m.buttons) + "]";
    }
    std::string operator()(const backend::AltEvent& alt) const {
      return alt.held ? "AltDown" : "AltUp";
    }
    std::string operator()(const backend::ResizeEvent&) const { return "Resize"; }
    std::string operator()(const KeyboardProtocolReply& r) const {
      return "ProtocolReply " + std::to_string(r.flags);
    }
    std::string operator()(const DeviceAttributesReply&) const { return "DAReply"; }
    std::string operator()(const CursorShapeReply& r) const {
      return "ShapeReply " + std::to_string(r.shape);
    }
    std::string operator()(const CursorPositionReply& r) const {
      return "PositionReply " + std::to_string(r.row) + "," + std::to_string(r.col);
    }
    std::string operator()(const SignalKey& s) const {
      if (s.signal == SIGINT) return "SIGINT";
      if (s.signal == SIGTSTP) return "SIGTSTP";
      if (s.signal == SIGQUIT) return "SIGQUIT";
      return "signal " + std::to_string(s.signal);
    }
  };
  return std::visit(Namer{}, event);
}

std::string Escaped(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 0x1B) {
      out += "\\e";
    } else if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      out += buf;
    }
  }
  return out;
}

// A decoder whose events are collected as names, on a made-up clock.
class Decoder {
 public:
  explicit Decoder(bool utf8 = true)
      : decoder_([this](const DecodedEvent& e) { Add(Name(e)); }, kDelay, utf8) {}

  void Feed(std::string_view bytes, Clock::duration at) {
    decoder_.Feed(bytes, kStart + at);
    EXPECT_LE(decoder_.PendingBytes(), InputDecoder::kMaxSequence);
  }
  void Expire(Clock::duration at) { decoder_.Expire(kStart + at); }
  std::optional<Clock::duration> Deadline() const {
    const auto deadline = decoder_.Deadline();
    if (!deadline) return std::nullopt;
    return *deadline - kStart;
  }
  std::vector<std::string> Take() { return std::exchange(names_, {}); }
  const InputDecoder& decoder() const { return decoder_; }
  InputDecoder& decoder() { return decoder_; }

 private:
  // Pasted characters in a row join into one name.
  void Add(std::string name) {
    constexpr std::string_view kPasted = "pasted «";
    if (name.starts_with(kPasted) && !names_.empty() && names_.back().starts_with(kPasted)) {
      names_.back().resize(names_.back().size() - std::string_view("»").size());
      names_.back() += name.substr(kPasted.size());
      return;
    }
    names_.push_back(std::move(name));
  }

  static inline const Clock::time_point kStart{std::chrono::hours(1000)};
  std::vector<std::string> names_;
  InputDecoder decoder_;
};

struct Row {
  std::string bytes;
  std::vector<std::string> events;
};

// Each row is fed to a fresh decoder at once, and again one byte at a
// time, both within the escape delay; then the delay runs out. Both ways
// must give the row's events.
void CheckRows(const std::vector<Row>& rows, bool utf8 = true) {
  for (const Row& row : rows) {
    Decoder whole(utf8);
    whole.Feed(row.bytes, 0ms);
    whole.Expire(1s);
    EXPECT_EQ(whole.Take(), row.events) << "bytes: " << Escaped(row.bytes);

    Decoder split(utf8);
    for (const char c : row.bytes) split.Feed(std::string_view(&c, 1), 1ms);
    split.Expire(1s);
    EXPECT_EQ(split.Take(), row.events) << "bytes fed one at a time: " << Escaped(row.bytes);
  }
}

TEST(InputDecoder, TypedText) {
  CheckRows({
      {"Hi!", {"H", "i", "!"}},
      {"\r", {"Enter"}},
      {"\t", {"Tab"}},
      {"\x7f", {"Bksp"}},
      {"\x08", {"Bksp"}},
      {"\x01\x1a", {"^A", "^Z"}},
      {std::string("\0x", 2), {"x"}},  // Ctrl+Space has no PC code
      // UTF-8 into code page 437.
      {"é½ñ", {"é=\\x82", "½=\\xAB", "ñ=\\xA4"}},
      {"╔\u00A0", {"╔=\\xC9", "\u00A0=\\xFF"}},
      {"€x", {"€", "x"}},  // no code page 437 form: the console decides
      // The glyphs of control codes are text, never control keys.
      {"☺§♪⌂", {"☺=\\x01", "§=\\x15", "♪=\\x0D", "⌂=\\x7F"}},
      // Ill-formed UTF-8 is dropped byte by byte; 8-bit controls are not
      // controls.
      {"\xC3(", {"("}},
      {"\xC0\xAFx", {"x"}},
      {"\xED\xA0\x80x", {"x"}},
      {"\xE9t\xE9", {"t"}},
      {"\x9B"
       "A",
       {"A"}},
      {"\xC3", {}},  // cut short, then the delay runs out
  });
}

// What an 8-bit meta key sends for Alt+letter: the letter with its top bit
// set, as UTF-8 or, in a locale of another character set, as the byte
// alone. Either way a text key; the console decides what it is.
TEST(InputDecoder, MetaFormsOfLetters) {
  CheckRows({
      {"áúÁÚ", {"á=\\xA0", "ú=\\xA3", "Á", "Ú"}},
      {"\xE1", {}},  // a byte alone is part of a character cut short
  });
  CheckRows(
      {
          {"\xE1\xFA\xC1\xDA", {"á=\\xA0", "ú=\\xA3", "Á", "Ú"}},
          {"\xE1\r", {"á=\\xA0", "Enter"}},
          {"\x1b\xE9", {"Alt+i"}},
          {"\x1b\xFC", {"Alt+\\x81"}},
          {"\xC3\xA1", {"Ã", "¡=\\xAD"}},
          {"\x85x", {"x"}},  // an 8-bit control is no character
          {"a\x1b[A", {"a", "Up"}},
      },
      /*utf8=*/false);
}

// Another 8-bit set's bytes are its own letters, typed or pasted, not the
// Latin-1 letters of the same numbers; a byte the set leaves empty is none.
TEST(InputDecoder, EightBitSetsReadAsTheirOwnLetters) {
  struct Case {
    const char* codeset;
    std::string bytes;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"KOI8-R", "\xC1\xF2", {"а", "Р"}},
      {"ISO-8859-15", "\xA4M\xFC", {"€", "M", "ü=\\x81"}},
      {"ISO-8859-15", "\x1b[200~\xA4\xBD\x1b[201~", {"pasted «€œ»"}},
      {"CP1252", "\x80\x81x", {"€", "x"}},
  };
  for (const Case& c : cases) {
    const auto high = HighHalfOf(c.codeset);
    ASSERT_TRUE(high) << c.codeset;
    Decoder decoder(false);
    decoder.decoder().SetEightBit(*high);
    decoder.Feed(c.bytes, 0ms);
    decoder.Expire(1s);
    EXPECT_EQ(decoder.Take(), c.events) << c.codeset << ": " << Escaped(c.bytes);
  }
  EXPECT_FALSE(HighHalfOf("NO-SUCH-SET"));
}

TEST(InputDecoder, EscPrefixIsAlt) {
  CheckRows({
      {"\x1b", {"Esc"}},
      {"\x1bs", {"Alt+s"}},
      {"\x1bS", {"Alt+S"}},
      {"\x1b\r", {"Alt+Enter"}},
      {"\x1b\x7f", {"Alt+Bksp"}},
      {"\x1b\x01", {"Alt+^A"}},
      {"\x1b\xC3\xBC", {"Alt+\\x81"}},
      {"\x1b\xC3\xA9", {"Alt+i"}},  // an Esc held back before an 8-bit meta letter
      {"\x1b☺\x1b€", {}},           // with Alt, only a byte of 80h-FFh is a chord
      {"\x1b\xFFx", {"x"}},
      // Esc before another sequence is Esc, then that sequence.
      {"\x1b\x1b", {"Esc", "Esc"}},
      {"\x1b\x1b[A", {"Esc", "Up"}},
      // Introducers alone, and with something no sequence holds.
      {"\x1b[", {"Alt+["}},
      {"\x1bO", {"Alt+O"}},
      {"\x1b[\r", {"Alt+[", "Enter"}},
      {"\x1bO\xC3\xA9", {"Alt+O", "é=\\x82"}},
  });
}

TEST(InputDecoder, LegacyKeySequences) {
  CheckRows({
      // CSI and SS3 cursor keys.
      {"\x1b[A\x1b[B\x1b[C\x1b[D\x1b[H\x1b[F", {"Up", "Down", "Right", "Left", "Home", "End"}},
      {"\x1bOA\x1bOB\x1bOC\x1bOD\x1bOH\x1bOF", {"Up", "Down", "Right", "Left", "Home", "End"}},
      // VT220 editing keys, with rxvt's Home and End.
      {"\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~\x1b[7~\x1b[8~",
       {"Home", "Ins", "Del", "End", "PgUp", "PgDn", "Home", "End"}},
      // Function keys: xterm, VT220/rxvt, Linux console.
      {"\x1bOP\x1bOQ\x1bOR\x1bOS", {"F1", "F2", "F3", "F4"}},
      {"\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~", {"F1", "F2", "F3", "F4", "F5"}},
      {"\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
       {"F6", "F7", "F8", "F9", "F10", "F11", "F12"}},
      {"\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", {"F1", "F2", "F3", "F4", "F5"}},
      // Modifiers: Alt is kept, Shift and Ctrl are dropped.
      {"\x1b[1;3A\x1b[1;2A\x1b[1;5C\x1b[1;7D", {"Alt+Up", "Up", "Right", "Alt+Left"}},
      {"\x1b[3;3~\x1b[5;5~\x1b[1;3P\x1b[24;4~", {"Alt+Del", "PgUp", "Alt+F1", "Alt+F12"}},
      {"\x1bO3P\x1bO1;3Q\x1bO5R", {"Alt+F1", "Alt+F2", "F3"}},
      {"\x1b[Z", {"Tab"}},
      // rxvt's shifted and controlled forms.
      {"\x1b[a\x1bOd\x1b[2$\x1b[7^\x1b[8@", {"Up", "Left", "Ins", "Home", "End"}},
      // The keypad in application mode.
      {"\x1bOM\x1bOp\x1bOy\x1bOk", {"Enter", "0", "9", "+"}},
  });
}

TEST(InputDecoder, UnknownAndCutShortSequencesNeverLeakAsKeys) {
  CheckRows({
      {"\x1b[99~x", {"x"}},
      {"\x1b[25~\x1b[199~x", {"x"}},
      {"\x1b[I\x1b[Ox", {"x"}},  // focus reports
      {"\x1b[?12;40Rx", {"x"}},
      {"\x1b[>1;4000;15cx", {"x"}},      // secondary device attributes
      {"\x1b[?1;2$yx", {"x"}},           // a mode report
      {"\x1b[2;3;4;5;6;7;8;9;10A", {}},  // too many parameters
      {"\x1b[1;3Ex", {"x"}},             // the keypad's middle key
      {"\x1bOzx\x1bO2", {"x"}},
      {"\x1b[[zx", {"x"}},
      // Cut short by a control byte or another sequence: the part before
      // is dropped, the rest read anew.
      {"\x1b[1;\x1b[A", {"Up"}},
      {"\x1b[12\rz", {"Enter", "z"}},
      {"\x1bO1;\x1bOP", {"F1"}},
      // Left incomplete when the delay runs out: dropped whole.
      {"\x1b[1;3", {}},
      {"\x1b[<0;12", {}},
      {"\x1b[M !", {}},
      {"\x1b[[", {}},
  });
}

// A bracketed paste is text, whatever it holds: no key, no report, no line
// end, and every character by the rules of typed text.
TEST(InputDecoder, PastesAreText) {
  CheckRows({
      {"\x1b[200~Hi, you\x1b[201~x", {"pasted «Hi, you»", "x"}},
      {"\x1b[200~\x1b[201~\r", {"Enter"}},
      // Line breaks and tabs, a run of them as one, a blank before the next
      // character; none at the end.
      {"\x1b[200~a\r\nb\n\nc\td\r\n\x1b[201~\r", {"pasted «a b c d»", "Enter"}},
      // Escape sequences and other controls inside: their control bytes go,
      // the rest is text.
      {"\x1b[200~\x1b[A\x1b[<0;3;4M\x1bs\x07\x7fq\x1b[201~", {"pasted «[A[<0;3;4Msq»"}},
      {"\x1b[200~a\x1b[200~b\x1b[20\x1b[201~c", {"pasted «a[200~b[20»", "c"}},
      {"\x1b[201~x", {"x"}},  // an end with no paste
      // Beyond ASCII: its byte where it has one, alone where not; an 8-bit
      // control is no character; ill-formed bytes are dropped.
      {"\x1b[200~Mü€☺\xC2\x85\xC3(\x1b[201~", {"pasted «Mü=\\x81€☺=\\x01(»"}},
  });
  CheckRows({{"\x1b[200~M\xFCller\x85\x1b[201~", {"pasted «Mü=\\x81ller»"}}}, /*utf8=*/false);
}

// A paste arrives in as many reads as it takes, with pauses longer than the
// escape delay between them: it is one paste up to its end marker.
TEST(InputDecoder, APasteSplitAcrossSlowReadsStaysOnePaste) {
  Decoder d;
  d.Feed("\x1b[200~ab\x1b", 0ms);
  EXPECT_EQ(d.Deadline(), InputDecoder::kPasteSilence);
  d.Expire(kDelay * 4);  // the escape delay is no end of a paste
  d.Feed("[A\r", kDelay * 5);
  d.Expire(kDelay * 10);
  d.Feed("\x1b[2", kDelay * 11);
  d.Feed("01~\x1b", kDelay * 12);
  EXPECT_EQ(d.Take(), std::vector<std::string>{"pasted «ab[A»"});
  d.Expire(kDelay * 13);
  EXPECT_EQ(d.Take(), std::vector<std::string>{"Esc"});
}

// A paste whose end marker never comes ends after kPasteSilence without a
// byte: what was held back of it goes, and keys typed after are keys again.
TEST(InputDecoder, APasteLeftUnterminatedEndsAfterASilence) {
  for (const std::string tail : {"\r\n", "\x1b", "\x1b[20", "\xC3"}) {
    SCOPED_TRACE(Escaped(tail));
    Decoder d;
    d.Feed("\x1b[200~ab", 0ms);
    d.Feed(tail, 100ms);
    EXPECT_EQ(d.Deadline(), 100ms + InputDecoder::kPasteSilence);
    d.Expire(100ms + InputDecoder::kPasteSilence - 1ms);
    EXPECT_EQ(d.Take(), std::vector<std::string>{"pasted «ab»"});
    d.Expire(100ms + InputDecoder::kPasteSilence);
    EXPECT_EQ(d.Deadline(), std::nullopt);
    EXPECT_EQ(d.decoder().PendingBytes(), 0u);
    d.Feed("c\r", 1s);
    EXPECT_EQ(d.Take(), (std::vector<std::string>{"c", "Enter"}));
  }
}

TEST(InputDecoder, RepliesToStartUpQueries) {
  CheckRows({
      {"\x1b[?31u", {"ProtocolReply 31"}},
      {"\x1b[?u", {"ProtocolReply 0"}},
      {"\x1b[?62;22c", {"DAReply"}},
      {"\x1b[?0u\x1b[?64;1;9;15;22c", {"ProtocolReply 0", "DAReply"}},
      // The cursor shape, in a DCS string; a request not understood, or an
      // answer of another kind, is no shape.
      {"\x1bP1$r2 q\x1b\\\x1b[?62c", {"ShapeReply 2", "DAReply"}},
      {"\x1bP0$r\x1b\\x", {"x"}},
      {"\x1bP1$r0;1m\x1b\\\x1bP1$r12 q\x1b\\\x1bP1$r9 q\x1b\\x", {"x"}},
      // Cut short by a control byte or another sequence, or never ended.
      {"\x1bP1$r2 \rx", {"Enter", "x"}},
      {"\x1bP1$r2 q\x1b[A", {"Up"}},
      {"\x1bP1$r2 q", {}},
      // The cursor position, which xterm's modified F3 looks like; F3 with
      // an event type is none.
      {"\x1b[12;40R\x1b[1;5Rx", {"PositionReply 12,40", "PositionReply 1,5", "x"}},
      {"\x1b[1;1:1Rx", {"F3", "x"}},
  });
}

// ESC P is Alt+Shift+P too: anything but the start of a status answer after
// it is that key and what was typed next.
TEST(InputDecoder, AltShiftPIsNotTakenForAnAnswer) {
  CheckRows({
      {"\x1bP", {"Alt+P"}},
      {"\x1bPa", {"Alt+P", "a"}},
      {"\x1bP$", {"Alt+P", "$"}},
      {"\x1bP12x", {"Alt+P", "1", "2", "x"}},
      {"\x1bP1", {"Alt+P", "1"}},  // the delay ran out
      {"\x1bP\x1bP1$r3 q\x1b\\", {"Alt+P", "ShapeReply 3"}},
  });
}

TEST(InputDecoder, ProgressiveProtocolKeys) {
  CheckRows({
      // Presses and repeats are keys, releases nothing.
      {"\x1b[97u\x1b[97;1:2u\x1b[97;1:3u", {"a", "a"}},
      // Associated text first, then the shifted key under Shift, then the key.
      {"\x1b[97;2;65u\x1b[98;;98u", {"A", "b"}},
      {"\x1b[97:65;2u", {"A"}},
      {"\x1b[97;2u\x1b[97;65u\x1b[97;66u", {"A", "A", "a"}},  // Shift, Caps Lock, both
      {"\x1b[113;1;64u", {"@"}},                              // AltGr+Q: AltGr is no modifier
      {"\x1b[233;1;233u\x1b[0;1;189u", {"é=\\x82", "½=\\xAB"}},
      {"\x1b[0;1;97:98u", {"a", "b"}},
      {"\x1b[8364;1;8364u\x1b[9786;1;9786u", {"€", "☺=\\x01"}},  // no form, a control glyph
      {"\x1b[115;3u\x1b[115:83;4u", {"Alt+s", "Alt+S"}},
      // Functional keys.
      {"\x1b[13u\x1b[9u\x1b[127u\x1b[27u", {"Enter", "Tab", "Bksp", "Esc"}},
      {"\x1b[13;1;13u", {"Enter"}},  // a control as text counts once
      {"\x1b[27;3u\x1b[9;2u\x1b[13;3:2u", {"Alt+Esc", "Tab", "Alt+Enter"}},
      {"\x1b[1;1:3A\x1b[3;1:3~\x1b[1;3:2A\x1b[3;1:1~", {"Alt+Up", "Del"}},
      {"\x1b[1;1:1R\x1b[13~", {"F3", "F3"}},
      {"\x1b[57399u\x1b[57409u\x1b[57414u\x1b[57419u\x1b[57426;3u",
       {"0", ".", "Enter", "Up", "Alt+Del"}},
      {"\x1b[57376u\x1b[57428u\x1b[57358u\x1b[57427~", {}},  // F13, media, Caps Lock, keypad 5
      // Ctrl: signals, control codes.
      {"\x1b[99;5u\x1b[122;5u\x1b[92;5u", {"SIGINT", "SIGTSTP", "SIGQUIT"}},
      {"\x1b[99;6u\x1b[99;7u\x1b[99;5:2u", {"SIGINT", "SIGINT", "SIGINT"}},
      {"\x1b[99;5:3u", {}},
      {"\x1b[1089::99;5u", {"SIGINT"}},  // Cyrillic es where C is
      {"\x1b[97;5u\x1b[104;5u\x1b[109;7u\x1b[91;5u", {"^A", "Bksp", "Alt+Enter", "Esc"}},
      {"\x1b[49;5u", {"1"}},
  });
}

TEST(InputDecoder, ProgressiveProtocolAltKeyItself) {
  CheckRows({
      {"\x1b[57443;3u\x1b[57443;1:3u", {"AltDown", "AltUp"}},
      {"\x1b[57449;3:1u\x1b[57449;3:2u\x1b[57449;1:3u", {"AltDown", "AltUp"}},
      // AltGr, Meta, and the other modifier keys are no Alt.
      {"\x1b[57453u\x1b[57453;1:3u\x1b[57446;33u\x1b[57452;1:3u", {}},
      {"\x1b[57441;2u\x1b[57442;5u\x1b[57444;9u\x1b[57441;1:3u", {}},
  });
}

TEST(InputDecoder, MouseReports) {
  CheckRows({
      // Press, drag, release of the left button.
      {"\x1b[<0;12;1M\x1b[<32;13;1M\x1b[<0;13;2m",
       {"Mouse 12,1 [1]", "Mouse 13,1 [1]", "Mouse 13,2 [0]"}},
      // Right is bit 1, middle bit 2; each release clears its own bit.
      {"\x1b[<2;5;5M\x1b[<1;5;5M\x1b[<2;5;5m\x1b[<1;6;5m",
       {"Mouse 5,5 [2]", "Mouse 5,5 [6]", "Mouse 5,5 [4]", "Mouse 6,5 [0]"}},
      // Modifier bits do not matter.
      {"\x1b[<4;1;1M\x1b[<24;1;1m", {"Mouse 1,1 [1]", "Mouse 1,1 [0]"}},
      // The wheel counts nothing, not even as a move.
      {"\x1b[<0;3;3M\x1b[<64;9;9M\x1b[<65;9;9M\x1b[<66;9;9M\x1b[<0;3;3m",
       {"Mouse 3,3 [1]", "Mouse 3,3 [0]"}},
      {"\x1b[<128;3;3M\x1b[<129;3;3m", {}},  // buttons 8 and 9
      // A move with no button held settles a release that went elsewhere.
      {"\x1b[<0;3;3M\x1b[<35;50;20M", {"Mouse 3,3 [1]", "Mouse 50,20 [0]"}},
      {"\x1b[<2;5;5M\x1b[<35;5;6M", {"Mouse 5,5 [2]", "Mouse 5,6 [0]"}},
      // Coordinates are kept to a sane range.
      {"\x1b[<35;0;0M\x1b[<35;99999999999;7M", {"Mouse 1,1 [0]", "Mouse 4095,7 [0]"}},
      // X10 reports: a release does not say which button.
      {"\x1b[M !!\x1b[M\"+%\x1b[M#+%", {"Mouse 1,1 [1]", "Mouse 11,5 [3]", "Mouse 11,5 [0]"}},
      {"\x1b[M`!!\x1b[Ma!!", {}},                  // the wheel
      {"\x1b[MC\xFF\xFF", {"Mouse 223,223 [0]"}},  // a move, no button
      {"\x1b[<0;1M\x1b[<0;1;1;1Mx", {"x"}},        // too few or too many numbers
  });
}

// A button the program took as released, without a report, is not
// reported held together with the next one.
TEST(InputDecoder, ForgottenButtonsAreNotReportedWithTheNextPress) {
  Decoder d;
  d.Feed("\x1b[<2;5;5M", {});
  d.decoder().ForgetButtons();
  d.Feed("\x1b[<0;10;1M\x1b[<0;10;1m", {});
  EXPECT_EQ(d.Take(),
            (std::vector<std::string>{"Mouse 5,5 [2]", "Mouse 10,1 [1]", "Mouse 10,1 [0]"}));
}

TEST(InputDecoder, LoneEscSettlesAtTheDeadline) {
  Decoder d;
  EXPECT_EQ(d.Deadline(), std::nullopt);
  d.Feed("\x1b", 10ms);
  EXPECT_EQ(d.Deadline(), 10ms + kDelay);
  d.Expire(10ms + kDelay - 1ms);
  EXPECT_EQ(d.Take(), std::vector<std::string>{});
  d.Expire(10ms + kDelay);
  EXPECT_EQ(d.Take(), std::vector<std::string>{"Esc"});
  EXPECT_EQ(d.Deadline(), std::nullopt);
  EXPECT_EQ(d.decoder().PendingBytes(), 0u);
}

TEST(InputDecoder, WhatFollowsEscWithinTheDelayBelongsToIt) {
  Decoder alt;
  alt.Feed("\x1b", 0ms);
  alt.Feed("s", kDelay - 1ms);
  EXPECT_EQ(alt.Take(), std::vector<std::string>{"Alt+s"});

  Decoder up;
  up.Feed("\x1b", 0ms);
  up.Feed("[", 10ms);
  up.Feed("A", 20ms);
  EXPECT_EQ(up.Take(), std::vector<std::string>{"Up"});
  EXPECT_EQ(up.Deadline(), std::nullopt);
}

// The program may come back to the terminal long after the escape delay
// (busy drawing, playing a sound) and find the rest of a sequence waiting:
// only Expire, called once everything waiting is read, settles what is
// pending. A stream split anywhere and fed late decodes as in one piece.
TEST(InputDecoder, BytesFedAfterTheDelayStillBelongToWhatIsPending) {
  const std::string stream =
      "a\x1b[A\x1bOP\x1b[1;3C\x1b[<32;45;3M\x1b[<0;45;3m\x1bs\xC3\xA9\x1b[97;3u\x1b";
  Decoder whole;
  whole.Feed(stream, 0ms);
  whole.Expire(1s);
  const std::vector<std::string> expected = whole.Take();
  ASSERT_EQ(expected.size(), 10u);
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    Decoder late;
    late.Feed(std::string_view(stream).substr(0, cut), 0ms);
    late.Feed(std::string_view(stream).substr(cut), kDelay * 4);
    late.Expire(1s);
    EXPECT_EQ(late.Take(), expected) << "cut after " << Escaped(stream.substr(0, cut));
  }
}

TEST(InputDecoder, SequenceArrivingInPiecesWaitsFromItsLatestPiece) {
  Decoder d;
  d.Feed("\x1b[1", 0ms);
  d.Feed(";3", 20ms);
  EXPECT_EQ(d.Deadline(), 20ms + kDelay);
  d.Feed("A", 40ms);
  EXPECT_EQ(d.Take(), std::vector<std::string>{"Alt+Up"});
}

TEST(InputDecoder, LongGarbageStaysBoundedAndIsDroppedWhole) {
  const std::string digits(10000, '1');
  const std::string garbage = "\x1b[" + digits + ";" + digits + "Ax";
  for (const std::size_t chunk :
       {std::size_t{1}, std::size_t{7}, std::size_t{4096}, garbage.size()}) {
    Decoder d;
    for (std::size_t at = 0; at < garbage.size(); at += chunk) {
      d.Feed(std::string_view(garbage).substr(at, chunk), 0ms);  // checks the bound
    }
    EXPECT_EQ(d.Take(), std::vector<std::string>{"x"}) << "chunks of " << chunk;
    EXPECT_EQ(d.Deadline(), std::nullopt);
  }

  // An endless sequence is skipped until the delay runs out; what comes
  // after that is read again.
  Decoder d;
  d.Feed("\x1b[" + digits, 0ms);
  EXPECT_NE(d.Deadline(), std::nullopt);
  d.Expire(1s);
  d.Feed("x", 1s);
  EXPECT_EQ(d.Take(), std::vector<std::string>{"x"});
}

}  // namespace
}  // namespace terminal

#include "terminal/input_decoder.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <utility>

#include "backend/keys.h"
#include "base/cp437.h"
#include "base/utf8.h"

namespace terminal {

namespace utf8 = base::utf8;
using backend::Clock;
using backend::InputEvent;
using backend::KeyEvent;

namespace {

using namespace backend::keys;  // PC scan codes and the ordinary keys with a meaning

// Modifier bits, as both xterm's modifier parameter and the progressive
// protocol send them: the parameter is 1 + these bits ("\x1b[1;3A" is
// Alt+Up, 3 = 1 + Alt).
constexpr int kModShift = 1, kModAlt = 2, kModCtrl = 4, kModCapsLock = 64;

// Event types of the progressive protocol, the part after the modifiers
// ("\x1b[97;1:3u" is the release of the A key).
constexpr int kPress = 1, kRepeat = 2, kRelease = 3;

// Key codes of the progressive protocol that mean something here.
constexpr int kLeftAlt = 57443, kRightAlt = 57449;
constexpr int kPrivateFirst = 57344, kPrivateLast = 63743;

// Far beyond any terminal's size, and small enough that a driver's pixel
// position (cell - 1) * 8 stays within a signed 16-bit word.
constexpr int kMaxCoordinate = 4095;

// The markers around a paste: "\x1b[200~" before it, "\x1b[201~" after.
constexpr int kPasteStart = 200;
constexpr std::string_view kPasteEnd = "\x1b[201~";

bool IsFinal(std::uint8_t b) { return b >= 0x40 && b <= 0x7E; }
bool IsParameter(std::uint8_t b) { return b >= 0x30 && b <= 0x3F; }
bool IsIntermediate(std::uint8_t b) { return b >= 0x20 && b <= 0x2F; }

std::uint8_t At(std::string_view bytes, std::size_t i) {
  return static_cast<std::uint8_t>(bytes[i]);
}

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The modifier bits of a modifier parameter; 0 and absent mean none.
int ModifierBits(int parameter) { return parameter >= 1 ? parameter - 1 : 0; }

// "\x1b[<n>~" keys, as xterm, the VT220, rxvt and the Linux console send
// them.
std::optional<std::uint8_t> TildeKey(int n) {
  switch (n) {
    case 1:
    case 7: return kHome;
    case 2: return kIns;
    case 3: return kDel;
    case 4:
    case 8: return kEnd;
    case 5: return kPgUp;
    case 6: return kPgDn;
    case 23: return kF11;
    case 24: return kF12;
    default: break;
  }
  if (n >= 11 && n <= 15) return static_cast<std::uint8_t>(kF1 + (n - 11));
  if (n >= 17 && n <= 21) return static_cast<std::uint8_t>(kF6 + (n - 17));
  return std::nullopt;
}

// Keys named by the final letter of a CSI or SS3 sequence. The lower-case
// arrows are rxvt's shifted (CSI) and controlled (SS3) ones.
std::optional<std::uint8_t> LetterKey(char final) {
  switch (final) {
    case 'A':
    case 'a': return kUp;
    case 'B':
    case 'b': return kDown;
    case 'C':
    case 'c': return kRight;
    case 'D':
    case 'd': return kLeft;
    case 'H': return kHome;
    case 'F': return kEnd;
    case 'P': return kF1;
    case 'Q': return kF2;
    case 'R': return kF3;
    case 'S': return kF4;
    default: return std::nullopt;
  }
}

// What a key of the numeric keypad stands for: an extended key, or an
// ordinary one (ch).
struct PadKey {
  std::uint8_t ch = 0;
  std::uint8_t scan = 0;
};

// The progressive protocol's keypad codes, 57399 (0) to 57426 (Delete).
std::optional<PadKey> ProgressivePadKey(int code) {
  constexpr std::array<PadKey, 28> kPad = {{
      {'0', 0},   {'1', 0},    {'2', 0},   {'3', 0},   {'4', 0},   {'5', 0},    {'6', 0},
      {'7', 0},   {'8', 0},    {'9', 0},   {'.', 0},   {'/', 0},   {'*', 0},    {'-', 0},
      {'+', 0},   {kEnter, 0}, {'=', 0},   {',', 0},   {0, kLeft}, {0, kRight}, {0, kUp},
      {0, kDown}, {0, kPgUp},  {0, kPgDn}, {0, kHome}, {0, kEnd},  {0, kIns},   {0, kDel},
  }};
  constexpr int kFirst = 57399;
  if (code < kFirst || code >= kFirst + static_cast<int>(kPad.size())) return std::nullopt;
  return kPad[static_cast<std::size_t>(code - kFirst)];
}

// The keypad in application mode: "\x1bOM" is its Enter, "\x1bOp" to
// "\x1bOy" its digits.
std::optional<std::uint8_t> ApplicationPadKey(char final) {
  if (final >= 'p' && final <= 'y') return static_cast<std::uint8_t>('0' + (final - 'p'));
  switch (final) {
    case 'M': return kEnter;
    case 'X': return '=';
    case 'j': return '*';
    case 'k': return '+';
    case 'l': return ',';
    case 'm': return '-';
    case 'n': return '.';
    case 'o': return '/';
    default: return std::nullopt;
  }
}

}  // namespace

// The parameters of a CSI (or SS3) sequence between its introducer and its
// final byte. "\x1b[<0;12;1M" has the private prefix '<', the final 'M' and
// the parameters 0, 12 and 1. Parameters are separated by ';' and split
// into parts by ':': "\x1b[97:65;2:1u" is key 97 with shifted key 65,
// modifiers 2 and event 1. An empty part is absent and reads as the
// caller's default.
struct InputDecoder::Csi {
  static constexpr int kMaxParams = 8;
  static constexpr int kMaxParts = 16;
  static constexpr int kAbsent = -1;
  static constexpr int kMaxValue = 9'999'999;  // numbers saturate here

  char prefix = 0;
  char final = 0;
  int count = 0;
  std::array<std::array<int, kMaxParts>, kMaxParams> parts{};
  std::array<int, kMaxParams> part_count{};

  int Get(int param, int part, int fallback) const {
    if (param >= count || part >= part_count[static_cast<std::size_t>(param)]) return fallback;
    const int value = parts[static_cast<std::size_t>(param)][static_cast<std::size_t>(part)];
    return value == kAbsent ? fallback : value;
  }
  int Parts(int param) const {
    return param < count ? part_count[static_cast<std::size_t>(param)] : 0;
  }

  // nullopt for a body this decoder does not read: intermediate bytes, a
  // private byte after the first, more parameters or parts than any reply
  // or key has.
  static std::optional<Csi> Parse(std::string_view body, char final) {
    Csi csi;
    csi.final = final;
    std::size_t i = 0;
    if (!body.empty() && body[0] >= 0x3C && body[0] <= 0x3F) {
      csi.prefix = body[0];
      i = 1;
    }
    if (i == body.size()) return csi;
    csi.count = 1;
    csi.part_count[0] = 1;
    csi.parts[0][0] = kAbsent;
    for (; i < body.size(); ++i) {
      const char c = body[i];
      const auto p = static_cast<std::size_t>(csi.count - 1);
      if (c >= '0' && c <= '9') {
        int& value = csi.parts[p][static_cast<std::size_t>(csi.part_count[p] - 1)];
        if (value == kAbsent) value = 0;
        value = value > kMaxValue / 10 ? kMaxValue : std::min(value * 10 + (c - '0'), kMaxValue);
      } else if (c == ';') {
        if (csi.count == kMaxParams) return std::nullopt;
        ++csi.count;
        csi.part_count[p + 1] = 1;
        csi.parts[p + 1][0] = kAbsent;
      } else if (c == ':') {
        if (csi.part_count[p] == kMaxParts) return std::nullopt;
        csi.parts[p][static_cast<std::size_t>(csi.part_count[p]++)] = kAbsent;
      } else {
        return std::nullopt;
      }
    }
    return csi;
  }
};

InputDecoder::HighHalf InputDecoder::Latin1() {
  HighHalf high{};
  for (std::size_t i = 0; i < high.size(); ++i) high[i] = static_cast<char32_t>(0x80 + i);
  return high;
}

InputDecoder::InputDecoder(Sink sink, std::chrono::milliseconds escape_delay, bool utf8)
    : sink_(std::move(sink)), escape_delay_(escape_delay), utf8_(utf8) {}

// No deadline is settled here, however late the bytes come: they were sent
// before the caller could settle it, so they belong to what is pending.
void InputDecoder::Feed(std::string_view bytes, Clock::time_point now) {
  if (bytes.empty()) return;

  pending_.append(bytes);
  std::size_t pos = 0;
  while (pos < pending_.size()) {
    const std::string_view rest = std::string_view(pending_).substr(pos);
    if (skipping_) {
      pos += SkipOverlong(rest);
      continue;
    }
    const std::optional<std::size_t> used = Step(rest);
    if (!used) break;
    pos += *used;
  }
  pending_.erase(0, pos);
  // The deadline counts from the latest byte of an incomplete item: for a
  // lone Esc that is the Esc itself, and a sequence that arrives in pieces
  // is not cut while its pieces keep coming. A paste waits for its end
  // from its latest byte in the same way.
  if (!pending_.empty() || skipping_ || pasting_) pending_since_ = now;
}

void InputDecoder::Expire(Clock::time_point now) {
  const std::optional<Clock::time_point> deadline = Deadline();
  if (!deadline || now < *deadline) return;
  skipping_ = false;
  const std::string item = std::exchange(pending_, {});
  if (std::exchange(pasting_, false)) {
    // The end marker never came: what was held back of the paste (part of
    // a character or of the marker, a line break) goes with it.
    paste_blank_ = false;
    return;
  }
  if (item == "\x1b") {
    Key(kEsc, false);
  } else if (item == "\x1b[" || item == "\x1bO" || item == "\x1bP") {
    // Alt+[, Alt+Shift+O and Alt+Shift+P are sent as a sequence introducer
    // alone.
    Key(static_cast<std::uint8_t>(item[1]), true);
  } else if (item.starts_with("\x1bP") && item.find("$r") == std::string::npos) {
    // Alt+Shift+P and digits (or a '$') typed within the delay.
    Key('P', true);
    for (const char c : std::string_view(item).substr(2)) Key(static_cast<std::uint8_t>(c), false);
  }
  // Anything else is a sequence cut short or part of a character: it is
  // dropped whole rather than read as the keys its bytes spell.
}

std::optional<Clock::time_point> InputDecoder::Deadline() const {
  if (pasting_) return pending_since_ + kPasteSilence;
  if (pending_.empty() && !skipping_) return std::nullopt;
  return pending_since_ + escape_delay_;
}

std::optional<std::size_t> InputDecoder::Step(std::string_view bytes) {
  if (pasting_) return StepPasted(bytes);
  const std::uint8_t lead = At(bytes, 0);
  if (lead == 0x1B) return StepEscape(bytes);
  if (lead < 0x20 || lead == 0x7F) {
    Control(lead, false);
    return 1;
  }
  return StepText(bytes, 0, false);
}

// ESC and what follows it: a CSI or SS3 sequence, or a key typed with Alt
// ("\x1bs" is Alt+S). ESC ESC is the Esc key, then whatever the second ESC
// begins.
std::optional<std::size_t> InputDecoder::StepEscape(std::string_view bytes) {
  if (bytes.size() < 2) return std::nullopt;
  const std::uint8_t next = At(bytes, 1);
  if (next == '[') return StepCsi(bytes);
  if (next == 'O') return StepSs3(bytes);
  if (next == 'P') return StepStatusReply(bytes);
  if (next == 0x1B) {
    Key(kEsc, false);
    return 1;
  }
  if (next < 0x20 || next == 0x7F) {
    Control(next, true);
    return 2;
  }
  return StepText(bytes, 1, true);
}

// One UTF-8 character at bytes[at]; an ill-formed byte is dropped, with the
// ESC before it when there is one.
std::optional<std::size_t> InputDecoder::StepText(std::string_view bytes, std::size_t at,
                                                  bool alt) {
  if (!utf8_ && At(bytes, at) >= 0x80) {  // an 8-bit set: the byte is one character
    Typed(high_[At(bytes, at) - 0x80u], alt);
    return at + 1;
  }
  const utf8::Step step = utf8::Decode(bytes.substr(at));
  switch (step.status) {
    case utf8::Status::kIncomplete: return std::nullopt;
    case utf8::Status::kInvalid: return at + 1;
    case utf8::Status::kChar: break;
  }
  Typed(step.ch, alt);
  return at + step.length;
}

// One item inside a paste: its end marker, a character, or a control byte,
// which is dropped (a line break or tab held back as a blank).
std::optional<std::size_t> InputDecoder::StepPasted(std::string_view bytes) {
  const std::uint8_t lead = At(bytes, 0);
  if (lead == 0x1B) {
    if (bytes.starts_with(kPasteEnd)) {
      pasting_ = false;
      paste_blank_ = false;
      return kPasteEnd.size();
    }
    if (bytes.size() < kPasteEnd.size() && kPasteEnd.starts_with(bytes)) return std::nullopt;
    return 1;
  }
  if (lead == '\r' || lead == '\n' || lead == '\t') {
    paste_blank_ = true;
    return 1;
  }
  if (lead < 0x20 || lead == 0x7F) return 1;
  if (!utf8_ && lead >= 0x80) {
    if (const char32_t ch = high_[lead - 0x80u]; ch != 0) Pasted(ch);
    return 1;
  }
  const utf8::Step step = utf8::Decode(bytes);
  switch (step.status) {
    case utf8::Status::kIncomplete: return std::nullopt;
    case utf8::Status::kInvalid: return 1;
    case utf8::Status::kChar: break;
  }
  Pasted(step.ch);
  return step.length;
}

std::optional<std::size_t> InputDecoder::StepCsi(std::string_view bytes) {
  if (bytes.size() < 3) return std::nullopt;
  const std::uint8_t third = At(bytes, 2);

  if (third == '[') {  // the Linux console's F1 to F5: "\x1b[[A" to "\x1b[[E"
    if (bytes.size() < 4) return std::nullopt;
    const std::uint8_t key = At(bytes, 3);
    if (key >= 'A' && key <= 'E') {
      Extended(static_cast<std::uint8_t>(kF1 + (key - 'A')), false);
      return 4;
    }
    return key >= 0x20 && key <= 0x7E ? 4 : 3;
  }
  if (third == 'M') {  // X10 mouse report: "\x1b[M" and three bytes, each 32 + value
    if (bytes.size() < 6) return std::nullopt;
    Mouse(At(bytes, 3) - 32, At(bytes, 4) - 32, At(bytes, 5) - 32, false, false);
    return 6;
  }
  if (third < 0x20 || third > 0x7E) {
    // Nothing a sequence can hold: it was Alt+[ and another key.
    Key('[', true);
    return 2;
  }

  for (std::size_t i = 2; i < bytes.size(); ++i) {
    const std::uint8_t c = At(bytes, i);
    const std::string_view body = bytes.substr(2, i - 2);
    if (IsFinal(c)) {
      if (const std::optional<Csi> csi = Csi::Parse(body, static_cast<char>(c))) Dispatch(*csi);
      return i + 1;
    }
    // rxvt's '$' (see Dispatch) stands where a well-formed sequence would
    // only begin its intermediates: "\x1b[2$" is Shift+Ins.
    if (c == '$' && AllDigits(body)) {
      if (const std::optional<Csi> csi = Csi::Parse(body, '~')) Dispatch(*csi);
      return i + 1;
    }
    if (!IsParameter(c) && !IsIntermediate(c)) return i;  // cut short: drop what came
    if (i + 1 >= kMaxSequence) {
      skipping_ = true;
      return i + 1;
    }
  }
  return std::nullopt;
}

// The answer to a status request, a DCS string: "\x1bP1$r2 q\x1b\\" gives the
// cursor shape (DECSCUSR 2); "\x1bP0$r\x1b\\" says the request was not
// understood. ESC P is also Alt+Shift+P: up to "$r", anything that does not
// go on as such an answer is that key and what follows it. After "$r" the
// string is the answer's, up to its terminator; cut short, it is dropped.
std::optional<std::size_t> InputDecoder::StepStatusReply(std::string_view bytes) {
  constexpr std::size_t kMaxReply = 32;
  std::size_t i = 2;
  while (i < bytes.size() && i < 4 && At(bytes, i) >= '0' && At(bytes, i) <= '9') ++i;
  for (const char expected : {'$', 'r'}) {
    if (i == bytes.size()) return std::nullopt;
    if (i == 2 || bytes[i] != expected) return StepText(bytes, 1, true);
    ++i;
  }
  const std::size_t text = i;
  for (; i < bytes.size(); ++i) {
    const std::uint8_t c = At(bytes, i);
    if (c == 0x1B) {
      if (i + 1 == bytes.size()) return std::nullopt;
      if (bytes[i + 1] != '\\') return i;
      const std::string_view answer = bytes.substr(text, i - text);
      if (answer.size() == 3 && answer.ends_with(" q") && answer[0] >= '0' && answer[0] <= '6') {
        Emit(CursorShapeReply{answer[0] - '0'});
      }
      return i + 2;
    }
    if (c < 0x20 || c > 0x7E || i - text >= kMaxReply) return i;
  }
  return std::nullopt;
}

// SS3 keys: "\x1bOA" (Up in cursor-key mode), "\x1bOP" (F1), and the
// modified forms of older xterms ("\x1bO5P", "\x1bO1;5P").
std::optional<std::size_t> InputDecoder::StepSs3(std::string_view bytes) {
  constexpr std::size_t kMaxSs3 = 16;
  for (std::size_t i = 2; i < bytes.size(); ++i) {
    const std::uint8_t c = At(bytes, i);
    if (IsFinal(c)) {
      const auto final = static_cast<char>(c);
      const std::optional<Csi> csi = Csi::Parse(bytes.substr(2, i - 2), final);
      if (!csi) return i + 1;
      // The modifier is the last parameter, if any.
      const int modifier = csi->count > 0 ? csi->Get(csi->count - 1, 0, 1) : 1;
      const bool alt = (ModifierBits(modifier) & kModAlt) != 0;
      if (const auto scan = LetterKey(final)) {
        Extended(*scan, alt);
      } else if (const auto ch = ApplicationPadKey(final)) {
        Key(*ch, alt);
      }
      return i + 1;
    }
    if (!(c >= '0' && c <= '9') && c != ';') {
      if (i == 2) {  // Alt+Shift+O, then an unrelated byte
        Key('O', true);
        return 2;
      }
      return i;
    }
    if (i + 1 >= kMaxSs3) return i + 1;
  }
  return std::nullopt;
}

std::size_t InputDecoder::SkipOverlong(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t c = At(bytes, i);
    if (IsFinal(c)) {
      skipping_ = false;
      return i + 1;
    }
    if (!IsParameter(c) && !IsIntermediate(c)) {
      skipping_ = false;
      return i;
    }
  }
  return bytes.size();
}

void InputDecoder::Dispatch(const Csi& csi) {
  switch (csi.prefix) {
    case '<':
      if ((csi.final == 'M' || csi.final == 'm') && csi.count == 3) {
        Mouse(csi.Get(0, 0, -1), csi.Get(1, 0, 1), csi.Get(2, 0, 1), csi.final == 'm', true);
      }
      return;
    case '?':
      if (csi.final == 'u') Emit(KeyboardProtocolReply{csi.Get(0, 0, 0)});
      if (csi.final == 'c') Emit(DeviceAttributesReply{});
      return;  // other reports were not asked for
    case 0: break;
    default: return;
  }

  if (csi.final == 'u') {
    ProgressiveKey(csi);
    return;
  }
  if (csi.final == '~' && csi.count == 1 && csi.Get(0, 0, -1) == kPasteStart) {
    pasting_ = true;
    return;
  }
  const int event = csi.Get(1, 1, kPress);
  if (event != kPress && event != kRepeat) return;
  const bool alt = (ModifierBits(csi.Get(1, 0, 1)) & kModAlt) != 0;

  // rxvt ends its shifted, controlled and both editing keys with '$', '^'
  // and '@' instead of '~'.
  if (csi.final == '~' || ((csi.final == '^' || csi.final == '@') && csi.count == 1)) {
    if (csi.count > 2) return;
    if (const auto scan = TildeKey(csi.Get(0, 0, -1))) Extended(*scan, alt);
    return;
  }
  // "\x1b[<row>;<col>R" reports the cursor position. xterm's modified F3
  // ("\x1b[1;5R") looks the same and goes with the reports; F3 itself
  // arrives as "\x1b[R", "\x1bOR", "\x1b[13~" or, with an event type,
  // "\x1b[1;1:1R".
  if (csi.final == 'R' && csi.count == 2 && csi.Parts(0) < 2 && csi.Parts(1) < 2) {
    Emit(CursorPositionReply{csi.Get(0, 0, 1), csi.Get(1, 0, 1)});
    return;
  }
  if (csi.count > 2 || csi.Get(0, 0, 1) != 1) return;  // keys carry 1 or nothing first
  if (csi.final == 'Z') {                              // Shift+Tab
    Key(kTab, alt);
    return;
  }
  if (csi.final >= 'a' && csi.final <= 'd' && csi.count != 0) return;
  if (const auto scan = LetterKey(csi.final)) Extended(*scan, alt);
}

// A key event of the progressive keyboard protocol:
// "\x1b[code:shifted:base;modifiers:event;text u". The text, where the
// terminal sends it, is what the key typed ("\x1b[113;1;64u": AltGr+Q
// typed @).
void InputDecoder::ProgressiveKey(const Csi& csi) {
  const int code = csi.Get(0, 0, 0);
  const int shifted = csi.Get(0, 1, 0);
  const int base = csi.Get(0, 2, 0);
  const int bits = ModifierBits(csi.Get(1, 0, 1));
  const int event = csi.Get(1, 1, kPress);
  const bool alt = (bits & kModAlt) != 0;

  if (code == kLeftAlt || code == kRightAlt) {
    if (event == kPress) Emit(InputEvent{backend::AltEvent{true}});
    if (event == kRelease) Emit(InputEvent{backend::AltEvent{false}});
    return;  // a repeat changes nothing: Alt is still held
  }
  if (event != kPress && event != kRepeat) return;

  switch (code) {
    case 13: Key(kEnter, alt); return;
    case 9: Key(kTab, alt); return;
    case 8:
    case 127: Key(kBackspace, alt); return;
    case 27: Key(kEsc, alt); return;
    default: break;
  }
  if (code >= kPrivateFirst && code <= kPrivateLast) {
    // The keypad, and nothing for the other keys of this range: modifier
    // and lock keys (AltGr and Meta among them), F13 and beyond, media keys.
    if (const auto pad = ProgressivePadKey(code)) {
      if (pad->scan != 0) {
        Extended(pad->scan, alt);
      } else {
        Key(pad->ch, alt);
      }
    }
    return;
  }

  if ((bits & kModCtrl) != 0) {
    // Ctrl with a letter of another layout: the key at its place on a US
    // keyboard decides.
    int letter = (code < 0x20 || code >= 0x7F) && base >= 0x20 && base < 0x7F ? base : code;
    if (letter >= 'A' && letter <= 'Z') letter += 'a' - 'A';
    switch (letter) {
      case 'c': Emit(SignalKey{SIGINT}); return;
      case 'z': Emit(SignalKey{SIGTSTP}); return;
      case '\\': Emit(SignalKey{SIGQUIT}); return;
      case '[': Key(kEsc, alt); return;
      case ']': Key(29, alt); return;
      default: break;
    }
    if (letter >= 'a' && letter <= 'z') {
      Key(static_cast<std::uint8_t>(letter - 'a' + 1), alt);
      return;
    }
  }

  if (csi.Get(2, 0, 0) > 0) {
    for (int part = 0; part < csi.Parts(2); ++part) {
      const int ch = csi.Get(2, part, 0);
      if (ch > 0) Typed(static_cast<char32_t>(ch), alt);
    }
    return;
  }
  int ch = code;
  if ((bits & kModShift) != 0 && shifted > 0) {
    ch = shifted;
  } else if (ch >= 'a' && ch <= 'z' && ((bits & kModShift) != 0) != ((bits & kModCapsLock) != 0)) {
    ch -= 'a' - 'A';
  }
  if (ch > 0) Typed(static_cast<char32_t>(ch), alt);
}

// A mouse report. b: the button (0 left, 1 middle, 2 right, 3 none or
// released), + 4, 8, 16 for Shift, Meta and Ctrl, + 32 for motion, + 64 for
// the wheel, + 128 for buttons 8 to 11. SGR reports say press (M) or
// release (m) of which button; X10 reports only say that one was released.
void InputDecoder::Mouse(int b, int x, int y, bool released, bool sgr) {
  if (b < 0 || (b & (64 | 128)) != 0) return;  // the wheel and extra buttons count nothing
  // The report numbers left, middle, right; the driver's bits are left 1,
  // right 2, middle 4.
  constexpr std::array<std::uint8_t, 4> kBit = {1, 4, 2, 0};
  const std::uint8_t bit = kBit[static_cast<std::size_t>(b & 3)];
  if ((b & 32) != 0) {
    // Motion names a button still held, or none: a release missed outside
    // the window is made good here.
    buttons_ = bit == 0 ? 0 : static_cast<std::uint8_t>(buttons_ | bit);
  } else if (bit == 0) {
    buttons_ = 0;
  } else if (released && sgr) {
    buttons_ = static_cast<std::uint8_t>(buttons_ & ~bit);
  } else {
    buttons_ = static_cast<std::uint8_t>(buttons_ | bit);
  }
  Emit(InputEvent{backend::MouseEvent{std::clamp(x, 1, kMaxCoordinate),
                                      std::clamp(y, 1, kMaxCoordinate), buttons_}});
}

void InputDecoder::Key(std::uint8_t ch, bool alt) { Emit(InputEvent{KeyEvent{ch, 0, alt}}); }

void InputDecoder::Extended(std::uint8_t scan, bool alt) {
  Emit(InputEvent{KeyEvent{0, scan, alt}});
}

// A control byte as a key: what the PC keyboard gives for the same keys.
// Backspace arrives as 127 or 8; Ctrl+Space and Ctrl+@ send 0, which as a
// character code would mean an extended key, and are dropped.
void InputDecoder::Control(std::uint8_t byte, bool alt) {
  if (byte == 0) return;
  Key(byte == 0x7F ? kBackspace : byte, alt);
}

// A character typed: printable ASCII as itself, others as text keys with
// their code page 437 byte, if any, so that the console decides what a
// character without one stands for, and so that the glyphs of 01h-1Fh and
// 7Fh (a smiley, the section sign) never read as Ctrl keys, Enter, Esc or
// Backspace. Typed with Alt, only a character with a byte of 80h-FFh is a
// key: it is a chord, not text.
void InputDecoder::Typed(char32_t ch, bool alt) {
  if (ch >= 0x20 && ch < 0x7F) {
    Key(static_cast<std::uint8_t>(ch), alt);
    return;
  }
  const std::optional<std::uint8_t> code = base::UnicodeToCp437(ch);
  if (alt) {
    // ESC before an 8-bit meta letter ("\x1bá") is still Alt+A: GNU screen
    // holds a lone Esc back and sends it with the next key.
    if (const std::uint8_t letter = MetaLetter(ch); letter != 0) {
      Key(letter, true);
    } else if (code && *code >= 0x80) {
      Key(*code, alt);
    }
    return;
  }
  // Control characters as text (a key's associated text) are no characters.
  if (ch < 0x20 || (ch >= 0x7F && ch < 0xA0)) return;
  Emit(InputEvent{KeyEvent{code.value_or(0), 0, false, ch}});
}

// A character of a paste, ASCII included, as pasted text; 8-bit controls,
// like the others, are no characters.
void InputDecoder::Pasted(char32_t ch) {
  if (ch >= 0x80 && ch < 0xA0) return;
  if (std::exchange(paste_blank_, false)) Emit(InputEvent{KeyEvent{' ', 0, false, U' ', true}});
  const std::optional<std::uint8_t> code = base::UnicodeToCp437(ch);
  Emit(InputEvent{KeyEvent{code.value_or(0), 0, false, ch, true}});
}

}  // namespace terminal

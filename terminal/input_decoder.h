// Turns the bytes a terminal sends into input events. Pure: no terminal, no
// clock of its own, so that Esc-versus-Alt timing is tested with made-up
// times and the decoder can be fuzzed.
//
// Understands UTF-8 text (characters beyond ASCII come as text keys with
// their code page 437 byte, KeyEvent::text), Esc-prefixed keys (Alt
// chords), CSI and SS3 keys with modifiers, SGR mouse reports
// ("\x1b[<0;12;1M" is the left button pressed at column 12, row 1), the
// progressive keyboard protocol's key events (presses, repeats and
// releases, bare modifier keys), bracketed pastes ("\x1b[200~" text
// "\x1b[201~"), and the terminal's answers to the start-up queries (the
// cursor shape's in a DCS string, the cursor position).
//
// A paste is text and nothing else: each character comes as a pasted text
// key (KeyEvent::pasted); escape sequences inside it are no keys, their
// control bytes being dropped like every other control character and their
// other bytes kept as text. A line break or tab inside it (a run of them:
// CR LF is one) becomes one blank before the next character; at its end
// it is dropped, so that a paste never ends a line as Enter would.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "backend/backend.h"

namespace terminal {

// Answers to start-up queries, which are not input.
struct KeyboardProtocolReply {  // "\x1b[?<flags>u"
  int flags = 0;
};
struct DeviceAttributesReply {};  // "\x1b[?...c"
// The cursor shape the terminal has, as DECSCUSR numbers it (2: a steady
// block): "\x1bP1$r2 q\x1b\\", the answer to "\x1bP$q q\x1b\\".
struct CursorShapeReply {
  int shape = 0;
};
// Where the cursor is, 1-based: "\x1b[<row>;<col>R", the answer to
// "\x1b[6n".
struct CursorPositionReply {
  int row = 0, col = 0;
};
// Ctrl+C, Ctrl+Z and Ctrl+\ arrive as key events once the progressive
// protocol reports all keys; the back end raises the signal itself.
struct SignalKey {
  int signal = 0;
};

using DecodedEvent = std::variant<backend::InputEvent, KeyboardProtocolReply, DeviceAttributesReply,
                                  CursorShapeReply, CursorPositionReply, SignalKey>;

class InputDecoder {
 public:
  using Sink = std::function<void(const DecodedEvent&)>;

  // How long a paste whose end marker has not come waits for its next byte
  // before it counts as ended: a paste cut short must not keep the keys
  // typed after it as text.
  static constexpr std::chrono::milliseconds kPasteSilence{500};

  // escape_delay: how long a lone Esc waits for the rest of a sequence.
  // What each byte from 80h on means in an 8-bit character set; 0 where
  // the set has no character there.
  using HighHalf = std::array<char32_t, 128>;
  static HighHalf Latin1();

  // utf8 false: the terminal sends Latin-1, every byte from 80h on one
  // character (a locale of another character set).
  InputDecoder(Sink sink, std::chrono::milliseconds escape_delay, bool utf8 = true);
  // From now on the terminal sends UTF-8, or Latin-1.
  void SetUtf8(bool utf8) {
    utf8_ = utf8;
    high_ = Latin1();
  }
  // From now on the terminal sends the 8-bit set whose upper half this is.
  void SetEightBit(const HighHalf& high) {
    utf8_ = false;
    high_ = high;
  }

  // Feeds bytes received at `now`; complete events go to the sink at once,
  // in order. The sink must not call back into the decoder. Bytes fed after
  // Deadline() has passed still continue what is pending: only Expire
  // settles it.
  void Feed(std::string_view bytes, backend::Clock::time_point now);
  // Call when Deadline() has passed and every byte already received has
  // been fed: a pending lone Esc becomes the Esc key, "\x1b[" and "\x1bO"
  // alone become Alt+[ and Alt+O, and anything else still incomplete (a
  // sequence cut short, part of a character) is dropped. Inside a paste,
  // the paste ends there.
  void Expire(backend::Clock::time_point now);
  // When an incomplete sequence must be settled, if one is pending:
  // escape_delay after its latest byte arrived; inside a paste,
  // kPasteSilence after its latest byte.
  std::optional<backend::Clock::time_point> Deadline() const;

  // The program has taken every button as released without a report (a
  // release that never came): later reports count from no button down, so
  // that a stale button is not reported held together with the next one.
  void ForgetButtons() { buttons_ = 0; }

  // Bytes held back as the start of an incomplete sequence. Never more than
  // kMaxSequence once Feed or Expire returns, whatever was fed.
  std::size_t PendingBytes() const { return pending_.size(); }
  static constexpr std::size_t kMaxSequence = 256;

 private:
  struct Csi;

  // Decodes one item at the start of `bytes`: returns how many bytes it
  // took (at least 1), or nullopt when they are the start of an incomplete
  // item and nothing was emitted.
  std::optional<std::size_t> Step(std::string_view bytes);
  std::optional<std::size_t> StepEscape(std::string_view bytes);
  std::optional<std::size_t> StepCsi(std::string_view bytes);
  std::optional<std::size_t> StepSs3(std::string_view bytes);
  std::optional<std::size_t> StepStatusReply(std::string_view bytes);
  std::optional<std::size_t> StepText(std::string_view bytes, std::size_t at, bool alt);
  std::optional<std::size_t> StepPasted(std::string_view bytes);
  std::size_t SkipOverlong(std::string_view bytes);
  void Dispatch(const Csi& csi);
  void ProgressiveKey(const Csi& csi);
  void Mouse(int b, int x, int y, bool released, bool sgr);

  void Emit(DecodedEvent event) { sink_(event); }
  void Key(std::uint8_t ch, bool alt);
  void Extended(std::uint8_t scan, bool alt);
  void Control(std::uint8_t byte, bool alt);
  void Typed(char32_t ch, bool alt);
  void Pasted(char32_t ch);

  Sink sink_;
  std::chrono::milliseconds escape_delay_;
  bool utf8_;
  HighHalf high_ = Latin1();
  // Invariant: empty, or the start of one incomplete item, oldest byte
  // received at pending_since_.
  std::string pending_;
  backend::Clock::time_point pending_since_{};
  // Inside a CSI sequence that grew beyond kMaxSequence: its bytes are
  // dropped up to its final byte, so that none of it is read as keys.
  bool skipping_ = false;
  std::uint8_t buttons_ = 0;  // mouse buttons down, from the reports so far
  bool pasting_ = false;      // inside a paste: after its start marker
  bool paste_blank_ = false;  // a line break or tab of the paste, held back
};

}  // namespace terminal

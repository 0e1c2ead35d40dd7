// Turns the bytes a terminal sends into input events. Pure: no terminal, no
// clock of its own, so that Esc-versus-Alt timing is tested with made-up
// times and the decoder can be fuzzed.
//
// Understands UTF-8 text (turned into code page 437; characters without a
// code page 437 form are dropped), Esc-prefixed keys (Alt chords), CSI and
// SS3 keys with modifiers, SGR mouse reports ("\x1b[<0;12;1M" is the left
// button pressed at column 12, row 1), the progressive keyboard protocol's
// key events (presses, repeats and releases, bare modifier keys), and the
// terminal's answers to the start-up queries.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "console/backend.h"

namespace console {

// Answers to start-up queries, which are not input.
struct KeyboardProtocolReply {  // "\x1b[?<flags>u"
  int flags = 0;
};
struct DeviceAttributesReply {};  // "\x1b[?...c"
// Ctrl+C, Ctrl+Z and Ctrl+\ arrive as key events once the progressive
// protocol reports all keys; the back end raises the signal itself.
struct SignalKey {
  int signal = 0;
};

using DecodedEvent =
    std::variant<InputEvent, KeyboardProtocolReply, DeviceAttributesReply, SignalKey>;

class InputDecoder {
 public:
  using Sink = std::function<void(const DecodedEvent&)>;

  // escape_delay: how long a lone Esc waits for the rest of a sequence.
  InputDecoder(Sink sink, std::chrono::milliseconds escape_delay);

  // Feeds bytes received at `now`; complete events go to the sink at once.
  void Feed(std::string_view bytes, Clock::time_point now);
  // Call when Deadline() has passed: a pending lone Esc becomes the Esc key.
  void Expire(Clock::time_point now);
  // When an incomplete sequence must be settled, if one is pending.
  std::optional<Clock::time_point> Deadline() const;

 private:
  Sink sink_;
  std::chrono::milliseconds escape_delay_;
  std::string pending_;
  Clock::time_point pending_since_{};
  std::uint8_t buttons_ = 0;  // mouse buttons down, from the reports so far
};

}  // namespace console

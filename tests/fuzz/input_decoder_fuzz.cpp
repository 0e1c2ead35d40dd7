// The terminal input decoder on arbitrary bytes, fed in arbitrary pieces at
// arbitrary times. It must never crash, never emit an event that no key,
// mouse or paste could produce, never hold back more than kMaxSequence
// bytes, settle everything once the escape delay (inside a paste, the
// paste's silence) has run out, and decode the same bytes to the same events
// however they are split within the delay.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "backend/keys.h"
#include "base/cp437.h"
#include "terminal/input_decoder.h"

namespace {

using backend::Clock;
using terminal::DecodedEvent;
using terminal::InputDecoder;

constexpr std::chrono::milliseconds kDelay{25};
// Long enough to settle anything, a paste without its end included.
constexpr auto kSettled = std::max<Clock::duration>(kDelay, InputDecoder::kPasteSilence);

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "input decoder: %s\n", what);
  std::abort();
}

bool IsExtendedScan(std::uint8_t scan) {
  using namespace backend::keys;
  switch (scan) {
    case kHome:
    case kUp:
    case kPgUp:
    case kLeft:
    case kRight:
    case kEnd:
    case kDown:
    case kPgDn:
    case kIns:
    case kDel:
    case kF11:
    case kF12: return true;
    default: return scan >= kF1 && scan <= kF10;
  }
}

// Checks the event and appends a compact form of it to log.
void Record(const DecodedEvent& event, std::string& log) {
  if (const auto* input = std::get_if<backend::InputEvent>(&event)) {
    if (const auto* key = std::get_if<backend::KeyEvent>(input)) {
      if (key->pasted) {
        // Pasted: a character, ASCII included, never a control, and its
        // byte, if any, its glyph's.
        const char32_t ch = key->text;
        if (ch < 0x20 || (ch >= 0x7F && ch < 0xA0) || key->alt || key->scan != 0)
          Fail("impossible pasted key");
        if (key->ch != base::UnicodeToCp437(ch).value_or(0)) Fail("pasted text with a wrong byte");
        log += 'P' + std::to_string(static_cast<std::uint32_t>(ch)) + ' ';
        return;
      }
      if (key->text != 0) {
        // Text: beyond ASCII, never with Alt or a scan code, and its byte,
        // if any, is its glyph's.
        if (key->text < 0xA0 || key->alt || key->scan != 0) Fail("impossible text key");
        if (key->ch != base::UnicodeToCp437(key->text).value_or(0)) Fail("text with a wrong byte");
      } else if (key->ch == 0 ? !IsExtendedScan(key->scan) : key->scan != 0) {
        Fail("impossible key");
      }
      log += key->alt ? 'K' : 'k';
      log += static_cast<char>(key->ch);
      log += static_cast<char>(key->scan);
      if (key->text != 0) log += 't' + std::to_string(static_cast<std::uint32_t>(key->text));
    } else if (const auto* mouse = std::get_if<backend::MouseEvent>(input)) {
      if (mouse->buttons > 7) Fail("impossible buttons");
      if (mouse->col < 1 || mouse->col > 4095 || mouse->row < 1 || mouse->row > 4095) {
        Fail("mouse outside the coordinate range");
      }
      log += 'm' + std::to_string(mouse->col) + ',' + std::to_string(mouse->row) + ',' +
             std::to_string(mouse->buttons);
    } else if (const auto* alt = std::get_if<backend::AltEvent>(input)) {
      log += alt->held ? 'A' : 'a';
    } else {
      Fail("the decoder never reports a resize");
    }
  } else if (const auto* reply = std::get_if<terminal::KeyboardProtocolReply>(&event)) {
    if (reply->flags < 0) Fail("negative protocol flags");
    log += 'p' + std::to_string(reply->flags);
  } else if (std::holds_alternative<terminal::DeviceAttributesReply>(event)) {
    log += 'd';
  } else if (const auto* shape = std::get_if<terminal::CursorShapeReply>(&event)) {
    if (shape->shape < 0 || shape->shape > 6) Fail("a cursor shape DECSCUSR does not have");
    log += 'c' + std::to_string(shape->shape);
  } else if (const auto* position = std::get_if<terminal::CursorPositionReply>(&event)) {
    log += 'r' + std::to_string(position->row) + ',' + std::to_string(position->col);
  } else {
    const int signal = std::get<terminal::SignalKey>(event).signal;
    if (signal != SIGINT && signal != SIGTSTP && signal != SIGQUIT) Fail("unexpected signal");
    log += 's' + std::to_string(signal);
  }
  log += ' ';
}

void CheckBound(const InputDecoder& decoder) {
  if (decoder.PendingBytes() > InputDecoder::kMaxSequence) Fail("pending bytes beyond the bound");
}

// All of bytes in pieces of `piece` bytes (0: at once), each piece `apart`
// after the one before, with no Expire between them.
std::string DecodeAtOnce(std::string_view bytes, std::size_t piece,
                         Clock::duration apart = Clock::duration::zero()) {
  std::string log;
  InputDecoder decoder([&](const DecodedEvent& e) { Record(e, log); }, kDelay);
  Clock::time_point now{};
  if (piece == 0) piece = bytes.size() + 1;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    decoder.Feed(bytes.substr(at, piece), now);
    CheckBound(decoder);
    now += apart;
  }
  decoder.Expire(now + kSettled);
  if (decoder.PendingBytes() != 0 || decoder.Deadline()) Fail("not settled after the delay");
  return log;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  std::string log;
  InputDecoder decoder([&](const DecodedEvent& e) { Record(e, log); }, kDelay);
  Clock::time_point now{};
  std::string all;

  while (provider.remaining_bytes() > 0) {
    const auto op = provider.ConsumeIntegral<std::uint8_t>();
    const std::string piece = provider.ConsumeRandomLengthString(64);
    now += std::chrono::milliseconds(op & 0x1F);
    if ((op & 0x80) != 0) {
      decoder.Expire(now);
      CheckBound(decoder);
      if (const auto deadline = decoder.Deadline(); deadline && *deadline <= now) {
        Fail("a deadline passed but Expire left it");
      }
    }
    decoder.Feed(piece, now);
    CheckBound(decoder);
    all += piece;
  }
  decoder.Expire(now + kSettled);
  if (decoder.PendingBytes() != 0 || decoder.Deadline()) Fail("not settled after the delay");

  // Within the delay, how the bytes are split makes no difference.
  const std::string whole = DecodeAtOnce(all, 0);
  if (DecodeAtOnce(all, 1) != whole) Fail("byte-by-byte feeding decoded differently");
  if (DecodeAtOnce(all, 5) != whole) Fail("feeding in pieces decoded differently");
  // Nor how late the pieces come, as long as nothing settles between them.
  if (DecodeAtOnce(all, 3, kDelay * 10) != whole) Fail("pieces fed late decoded differently");
  return 0;
}

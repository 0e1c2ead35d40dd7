#include "terminal/terminal_backend.h"

#include <linux/keyboard.h>
#include <linux/tiocl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "devices/tone_devices.h"
#include "terminal/charset.h"
#include "terminal/input_decoder.h"
#include "terminal/renderer.h"
#include "terminal/terminal_session.h"
#include "terminal/terminfo_caps.h"

namespace terminal {

using backend::Clock;
using backend::InputEvent;
using base::Settings;

namespace {

using namespace std::chrono_literals;

// How often the Linux console's shift state is read while waiting.
constexpr auto kShiftPollInterval = 30ms;
constexpr std::uint8_t kConsoleAltBit = 1 << KG_ALT;  // AltGr (KG_ALTGR) is another bit

// The Linux console's shift state (TIOCLINUX subcode 6), if fd is one.
std::optional<std::uint8_t> ConsoleShiftState(int fd) {
  char arg = TIOCL_GETSHIFTSTATE;
  if (ioctl(fd, TIOCLINUX, &arg) != 0) return std::nullopt;
  return static_cast<std::uint8_t>(arg);
}

// How long the start waits for the terminal to say whether it takes UTF-8,
// where the locale does not say (C, POSIX): longer than a terminal at the
// other end of a slow connection needs to answer.
constexpr auto kCharsetAnswerBudget = 300ms;

// Asks whether the terminal takes UTF-8: one two-byte character, "é", at
// the top left, where the first frame draws over it, and the cursor
// position after it: column 2 in a UTF-8 terminal, 3 where each byte is a
// character.
constexpr std::string_view kCharsetQuery = "\x1b[H\xC3\xA9\x1b[6n";

// Whether every cell of the frame shows a character that UTF-8 and ASCII
// send as the same byte (code page 437 agrees with ASCII from 20h to 7Eh;
// 00h shows as a blank): such a frame looks the same whichever set the
// terminal takes.
bool ShowsOnlyAscii(const backend::Frame& frame) {
  return std::all_of(frame.grid.cells().begin(), frame.grid.cells().end(),
                     [](const backend::Cell& cell) {
                       return cell.ch == 0 || (cell.ch >= 0x20 && cell.ch <= 0x7E);
                     });
}

// How the glyphs reach the terminal as the locale says: nullptr where it
// cannot tell (the C and POSIX locales). The Linux console is switched to
// UTF-8 whatever the locale. A character set the C library does not know
// gets ASCII and the line-drawing set.
std::shared_ptr<const Charset> CharsetOfLocale(const Settings& settings,
                                               const TerminfoModes& terminfo, bool linux_console) {
  if (linux_console || base::CodesetIsUtf8(settings.codeset)) return Charset::Utf8();
  if (base::CodesetIsAscii(settings.codeset)) return nullptr;
  if (auto charset = Charset::EightBit(settings.codeset, terminfo.line_drawing)) return charset;
  return Charset::Ascii(terminfo.line_drawing);
}

// Milliseconds from now until `until`, rounded up so that a wake-up never
// comes early and spins.
int TimeoutMs(std::optional<Clock::time_point> until, Clock::time_point now) {
  if (!until) return -1;
  if (*until <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*until - now).count();
  return static_cast<int>(std::min<long long>(ms, 60'000));
}

std::optional<Clock::time_point> Earliest(std::optional<Clock::time_point> a,
                                          std::optional<Clock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

class TerminalBackend final : public backend::Backend {
 public:
  TerminalBackend(const Settings& settings, const TerminfoEntry& terminfo);

  void Present(const backend::Frame& frame) override;
  std::optional<InputEvent> NextEvent(std::optional<Clock::time_point> deadline) override;
  void PutBack(InputEvent event) override { events_.push_front(std::move(event)); }
  void ForgetButtons() override { decoder_.ForgetButtons(); }
  Clock::time_point Now() override { return Clock::now(); }
  void SleepUntil(Clock::time_point until) override { std::this_thread::sleep_until(until); }
  bool HasMouse() const override { return session_.modes().mouse; }
  void SetLineInput(bool typing) override { session_.PauseMouse(typing); }
  bool IsColour() const override { return true; }
  void Bell() override {
    if (settings_.bell) session_.Write("\a");
  }
  backend::ToneDevice& Tones() override;

 private:
  static Modes ModesFor(const TerminfoModes& terminfo, bool linux_console,
                        const std::shared_ptr<const Charset>& charset);
  TerminalCaps CurrentCaps() const;
  void OnDecoded(const DecodedEvent& event);
  // Reads what the terminal sent, waiting up to timeout_ms (0: only what is
  // there). False when the terminal is gone.
  bool ReadInput(int timeout_ms);
  // Whether the terminal has sent bytes not read yet.
  static bool InputWaiting();
  // Whether the terminal has hung up.
  static bool HungUp();
  void RaiseSignalKeys();
  void HandleNotes();
  void PollShiftState(Clock::time_point now);
  void QueryTerminal();
  void AwaitCharsetAnswer();
  void UseCharset(std::shared_ptr<const Charset> charset);
  [[noreturn]] void TerminalGone();

  static constexpr int kIn = STDIN_FILENO;
  static constexpr int kOut = STDOUT_FILENO;

  Settings settings_;
  bool linux_console_;
  TerminalCaps terminfo_caps_;
  TerminfoModes terminfo_modes_;
  // The locale's character set; null until the terminal tells (see
  // kCharsetQuery).
  std::shared_ptr<const Charset> locale_charset_;
  // Asked whether it takes UTF-8, the terminal has not answered yet; once
  // the frames have stopped waiting, a late answer still counts.
  bool charset_answer_due_ = false;
  bool waiting_for_charset_ = false;
  // When the question went out, with the first frame or before it.
  std::optional<Clock::time_point> charset_asked_;
  // Every frame drawn while the answer was due showed only ASCII.
  bool only_ascii_shown_ = true;
  std::deque<InputEvent> events_;
  std::vector<int> signal_keys_;
  InputDecoder decoder_;
  Renderer renderer_;
  // Found at the first tone: looking for the speaker reads /dev/input,
  // which the first frame has no need of.
  std::optional<devices::OpenedTone> tone_;
  // Last, so that it is torn down first: the tone is silenced, the terminal
  // restored, while everything it needs still exists.
  Session session_;
  bool alt_held_ = false;
  Clock::time_point next_shift_poll_{};
};

TerminalBackend::TerminalBackend(const Settings& settings, const TerminfoEntry& terminfo)
    : settings_(settings),
      linux_console_(ConsoleShiftState(kIn).has_value()),
      terminfo_caps_(CapsFromTerminfo(terminfo, settings.colorterm, 0, 0, settings.colours,
                                      settings.xterm_version)),
      terminfo_modes_(ModesFromTerminfo(terminfo)),
      locale_charset_(CharsetOfLocale(settings, terminfo_modes_, linux_console_)),
      decoder_([this](const DecodedEvent& event) { OnDecoded(event); }, kEscapeDelay,
               settings.utf8),
      renderer_(terminfo_caps_),
      session_(kIn, kOut, ModesFor(terminfo_modes_, linux_console_, locale_charset_)) {
  // Typed letters come in the locale's set as well: a Cyrillic or euro
  // byte is not the Latin-1 letter of the same number.
  if (!settings.utf8 && !base::CodesetIsAscii(settings.codeset)) {
    if (const auto high = HighHalfOf(settings.codeset)) decoder_.SetEightBit(*high);
  }
  // Until the terminal tells, the safe guess: a terminal that is not UTF-8.
  terminfo_caps_.charset =
      locale_charset_ ? locale_charset_ : Charset::Ascii(terminfo_modes_.line_drawing);
  renderer_.Invalidate(CurrentCaps());
  // The Linux console's own cursor is the PC's already, and it answers
  // none of the queries.
  if (!linux_console_) QueryTerminal();
}

Modes TerminalBackend::ModesFor(const TerminfoModes& terminfo, bool linux_console,
                                const std::shared_ptr<const Charset>& charset) {
  Modes modes;
  // The line-drawing set may be used unless the glyphs are known to need
  // none of it.
  if (terminfo.line_drawing && (!charset || charset->line_drawing())) {
    modes.line_drawing_enable = terminfo.line_drawing->enable;
    modes.line_drawing_off = terminfo.line_drawing->off;
  }
  modes.mouse = !linux_console && terminfo.mouse;
  // Only a terminal of xterm's kind knows the request; the others send
  // Alt+key as ESC + key anyway, and some complain of a mode they do not
  // know.
  modes.alt_escape = !linux_console && terminfo.xterm_meta;
  // Likewise for bracketed paste; a terminal with the progressive keyboard
  // protocol has it too, and gets it once it answers the protocol's query.
  modes.paste = !linux_console && terminfo.bracketed_paste;
  modes.utf8_console = linux_console;
  return modes;
}

backend::ToneDevice& TerminalBackend::Tones() {
  if (!tone_) {
    tone_ = devices::OpenToneDevice(kIn);
    session_.SetToneSilencer(tone_->fd, tone_->silence);
  }
  return *tone_->device;
}

TerminalCaps TerminalBackend::CurrentCaps() const {
  TerminalCaps caps = terminfo_caps_;
  winsize size{};
  if (ioctl(kOut, TIOCGWINSZ, &size) == 0) {
    caps.rows = size.ws_row;
    caps.cols = size.ws_col;
  } else {
    caps.rows = caps.cols = 0;  // unknown: taken as big enough
  }
  return caps;
}

// The queries (the cursor shape, the keyboard protocol) go out with a
// device attributes request behind them, which every terminal answers.
// Nothing waits for the answers: nothing drawn depends on them, the cursor
// shows only while a line is typed, and the keyboard protocol only matters
// to keys, which are read together with the answers. So the first frame
// follows at once and a terminal that never answers costs nothing; what an
// answer allows is switched on when it comes, and whatever is still due
// when the program ends is read by the teardown.
//
// The cursor becomes the PC's only where the user's shape can be given
// back: the shape the terminal says it has, or else the entry's reset
// ("Se"). The request goes first, so that the answer is the user's shape.
//
// Where the locale does not name the character set, kCharsetQuery goes
// first (its answer comes before the device attributes); see Present for
// the frames that wait for it.
void TerminalBackend::QueryTerminal() {
  // Noted before it is written: a signal arriving in between must find the
  // answer counted, or the teardown would take it for its own and leave its
  // own answer to the shell.
  session_.NoteAttributesRequest(true);
  charset_answer_due_ = locale_charset_ == nullptr;
  session_.Queue((charset_answer_due_ ? std::string(kCharsetQuery) : std::string()) +
                 std::string(kCursorShapeQuery) + std::string(kKeyboardQuery));
  if (!terminfo_modes_.cursor_reset.empty()) session_.SetCursorShape(terminfo_modes_.cursor_reset);
}

// Waits for the character set's answer, until kCharsetAnswerBudget after
// the question at most; the question goes now if it is still held.
void TerminalBackend::AwaitCharsetAnswer() {
  if (!charset_asked_) {
    session_.Write({});
    charset_asked_ = Clock::now();
  }
  const auto until = *charset_asked_ + kCharsetAnswerBudget;
  waiting_for_charset_ = true;
  for (auto now = Clock::now(); charset_answer_due_ && now < until; now = Clock::now()) {
    if (!ReadInput(TimeoutMs(until, now))) break;  // gone: the first read ends the program
  }
  waiting_for_charset_ = false;
  RaiseSignalKeys();
}

// Where frames are out already, they are drawn again in the new set,
// unless they showed only ASCII, which looks the same in it.
void TerminalBackend::UseCharset(std::shared_ptr<const Charset> charset) {
  terminfo_caps_.charset = std::move(charset);
  if (only_ascii_shown_) {
    renderer_.SetCharset(terminfo_caps_.charset);
    return;
  }
  renderer_.Invalidate(CurrentCaps());
  if (!waiting_for_charset_) events_.push_back(backend::ResizeEvent{});
}

void TerminalBackend::OnDecoded(const DecodedEvent& event) {
  if (const auto* input = std::get_if<InputEvent>(&event)) {
    events_.push_back(*input);
  } else if (std::holds_alternative<KeyboardProtocolReply>(event)) {
    session_.PushKeyboard();  // keys typed from now on come in the protocol
    session_.MarkPastes();
  } else if (const auto* shape = std::get_if<CursorShapeReply>(&event)) {
    session_.SetCursorShape("\x1b[" + std::to_string(shape->shape) + " q");
  } else if (const auto* position = std::get_if<CursorPositionReply>(&event)) {
    if (!charset_answer_due_) return;
    charset_answer_due_ = false;
    if (position->col == 2) {
      UseCharset(Charset::Utf8());
    } else {
      decoder_.SetUtf8(false);  // each byte a character: Latin-1, as in a locale of another set
    }
  } else if (std::holds_alternative<DeviceAttributesReply>(event)) {
    charset_answer_due_ = false;  // the position would have come first: none comes
    session_.NoteAttributesRequest(false);
  } else if (const auto* key = std::get_if<SignalKey>(&event)) {
    signal_keys_.push_back(key->signal);  // raised once the decoder is done
  }
}

bool TerminalBackend::ReadInput(int timeout_ms) {
  pollfd fds[2] = {{kIn, POLLIN, 0}, {session_.wake_fd(), POLLIN, 0}};
  const int ready = poll(fds, 2, timeout_ms);
  if (ready <= 0) return true;  // time-out, or a signal: the caller looks again
  // The notes themselves are taken by HandleNotes; the byte only woke poll.
  if (fds[1].revents & POLLIN) session_.ClearWake();
  if (fds[0].revents & POLLIN) {
    char buffer[4096];
    const ssize_t got = read(kIn, buffer, sizeof buffer);
    if (got > 0) {
      decoder_.Feed(std::string_view(buffer, static_cast<std::size_t>(got)), Clock::now());
      return true;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    return false;
  }
  return (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

bool TerminalBackend::InputWaiting() {
  pollfd in{kIn, POLLIN, 0};
  return poll(&in, 1, 0) > 0 && (in.revents & POLLIN) != 0;
}

bool TerminalBackend::HungUp() {
  pollfd in{kIn, 0, 0};
  return poll(&in, 1, 0) > 0 && (in.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void TerminalBackend::RaiseSignalKeys() {
  std::vector<int> keys;
  keys.swap(signal_keys_);
  for (int sig : keys) raise(sig);
}

// Hang-up as the terminal reports it by read() rather than by SIGHUP: the
// same way out. Where SIGHUP is ignored (nohup) the program still ends.
void TerminalBackend::TerminalGone() {
  session_.Leave();
  raise(SIGHUP);
  _exit(128 + SIGHUP);
}

void TerminalBackend::HandleNotes() {
  const auto notes = session_.TakeNotes();
  if (!notes.resized && !notes.resumed) return;
  if (notes.resumed) {
    // A hang-up sends SIGCONT along with SIGHUP (which nohup ignores), and
    // it may be noted before any read sees the hang-up: there is no terminal
    // to set up again, and the program ends as for a hang-up read.
    if (HungUp()) TerminalGone();
    session_.Reenter();
  }
  renderer_.Invalidate(CurrentCaps());
  events_.push_back(backend::ResizeEvent{});
}

void TerminalBackend::PollShiftState(Clock::time_point now) {
  next_shift_poll_ = now + kShiftPollInterval;
  const auto state = ConsoleShiftState(kIn);
  if (!state) return;
  const bool held = (*state & kConsoleAltBit) != 0;
  if (held == alt_held_) return;
  alt_held_ = held;
  events_.push_back(backend::AltEvent{held});
}

// A resize or resume noted since the last frame invalidates the renderer
// first, so that this frame goes whole; NextEvent reports it.
//
// While the character set's answer is due, a frame that shows only ASCII
// is drawn at once, in ASCII, which a UTF-8 terminal shows alike, and the
// question goes out with it; any other frame waits for the answer and is
// drawn in the set it gives. So a title screen of plain ASCII waits for
// nothing.
void TerminalBackend::Present(const backend::Frame& frame) {
  HandleNotes();
  const bool only_ascii = charset_answer_due_ && ShowsOnlyAscii(frame);
  if (charset_answer_due_ && !only_ascii) AwaitCharsetAnswer();
  const std::string bytes = renderer_.Render(frame);
  session_.Write(bytes);  // nothing, unless the set-up is still held
  if (charset_answer_due_) {
    if (!charset_asked_) charset_asked_ = Clock::now();
    only_ascii_shown_ = only_ascii_shown_ && only_ascii;
  }
}

std::optional<InputEvent> TerminalBackend::NextEvent(std::optional<Clock::time_point> deadline) {
  for (;;) {
    HandleNotes();
    if (!events_.empty()) {
      const InputEvent event = events_.front();
      events_.pop_front();
      return event;
    }
    auto now = Clock::now();
    auto settle = decoder_.Deadline();
    if (settle && *settle <= now) {
      // Bytes already waiting were sent before the pending sequence could
      // be settled, however late the program comes back to them (a paste
      // split across reads, a sound played meanwhile): they belong to it.
      if (InputWaiting()) {
        if (!ReadInput(0)) TerminalGone();
        RaiseSignalKeys();
        continue;
      }
      decoder_.Expire(now);
      RaiseSignalKeys();
      if (!events_.empty()) continue;
      settle = decoder_.Deadline();
      if (settle && *settle <= now) settle.reset();  // settled all it could
    }
    std::optional<Clock::time_point> shift_poll;
    if (linux_console_) {
      if (now >= next_shift_poll_) {
        PollShiftState(now);
        if (!events_.empty()) continue;
      }
      shift_poll = next_shift_poll_;
    }
    if (deadline && *deadline <= now) return std::nullopt;
    const auto wake = Earliest(Earliest(deadline, settle), shift_poll);
    if (!ReadInput(TimeoutMs(wake, now))) TerminalGone();
    RaiseSignalKeys();
  }
}

}  // namespace

std::unique_ptr<backend::Backend> MakeTerminalBackend(const Settings& settings,
                                                      const TerminfoEntry& terminfo) {
  return std::make_unique<TerminalBackend>(settings, terminfo);
}

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1; }

std::string TerminalRefusal(const TerminfoEntry& terminfo) {
  if (MovesCursor(terminfo)) return {};
  const std::string& term = terminfo.term;
  return "darodu needs a terminal that can move its cursor (" +
         (term.empty() ? std::string("TERM is not set") : "TERM=" + term) + ")";
}

void ReportToStderr(std::string_view line) {
  std::string text(line);
  text += '\n';
  WriteAll(STDERR_FILENO, text.data(), text.size());
}

}  // namespace terminal

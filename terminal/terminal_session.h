// The terminal session under the terminal back end: raw mode, the modes the
// program switches on, and the one teardown that every way out goes
// through. Internal to the terminal library.
//
// Ways out: the session's destructor (Quit, the fatal error report, any
// exception unwinding past the back end) and every signal whose default
// action ends the process (SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGALRM,
// SIGXCPU, the real-time signals, the crash signals SIGSEGV, SIGABRT, ...;
// terminal_session.cpp lists them): for a signal the terminal is restored
// and the process then dies of that same signal. A signal the program was
// started with ignored stays ignored, except for the crash signals.
// SIGTSTP restores the terminal and stops; SIGCONT and SIGWINCH are noted
// for the back end, which sets the terminal up again and redraws.
#pragma once

#include <termios.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace terminal {

// What the session switches on besides raw mode and the alternate screen.
struct Modes {
  bool mouse = false;         // SGR mouse reports, buttons and any motion
  bool mouse_paused = false;  // ... but not now: a line is being typed
  bool alt_escape = false;    // Alt+key sent as ESC + key ("\x1b[?1036h")
  bool paste = false;         // pastes marked as such ("\x1b[?2004h")
  bool utf8_console = false;  // the Linux console, switched to UTF-8
  bool keyboard = false;      // progressive keyboard protocol flags pushed
  // The PC's blinking underline cursor ("\x1b[3 q"), set only where the
  // user's shape can be given back: these bytes give it back. Empty: the
  // shape is left alone.
  std::string cursor_restore;
  // Where the glyphs may be drawn from the terminal's line-drawing set: the
  // bytes that name the set at set-up ("enacs", may be empty), and those
  // that end it ("rmacs"), sent by every teardown, since a frame cut short
  // may leave it on. Empty: the set is never used.
  std::string line_drawing_enable;
  std::string line_drawing_off;
};

// The cursor shape request (DECRQSS "SP q"), answered "\x1bP1$r<shape> q\x1b\\"
// where the terminal can tell; sent before the shape is changed.
inline constexpr std::string_view kCursorShapeQuery = "\x1bP$q q\x1b\\";

// Progressive keyboard protocol: the query (answered "\x1b[?<flags>u" where
// the protocol is known, always followed by the device attributes reply),
// and the flags pushed once it is: disambiguate, report event types,
// alternate keys, all keys as escape codes, associated text (1|2|4|8|16).
inline constexpr std::string_view kKeyboardQuery = "\x1b[?u\x1b[c";
inline constexpr int kKeyboardFlags = 31;

// Bytes that switch the modes on: alternate screen, cursor hidden,
// automatic margins off, then the modes asked for.
std::string SetupBytes(const Modes& modes);
// Bytes that undo SetupBytes, in reverse, ending with a device attributes
// request: its answer comes after every report still in flight, so that
// reading up to it leaves nothing for the shell. Before the alternate screen
// is left, the screen is cleared in the terminal's own colours with the
// cursor at the top left: a terminal without an alternate screen (GNU
// screen's "altscreen off", the Linux console) is then left clean. The
// cursor gets the user's own shape back where it was changed. Mouse
// reporting is turned off also while paused.
std::string TeardownBytes(const Modes& modes);

// Raw mode that keeps ISIG, so that Ctrl+C, Ctrl+Z and Ctrl+\ still raise
// their signals; no output post-processing ("\n" only moves down).
termios RawMode(const termios& cooked);

// The terminal session. At most one exists at a time: the signal path
// reaches it through module state (the only global state of the terminal
// library, since a signal handler has nothing else to go by).
class Session {
 public:
  // Pre: in_fd and out_fd are the terminal; no other Session exists.
  Session(int in_fd, int out_fd, Modes modes);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Sets the terminal up (raw mode, SetupBytes) unless it already is. The
  // bytes are held, with every later one up to the next Write, and go out
  // in that Write's one system call; a teardown before it has nothing to
  // undo on the screen.
  void Enter();
  // The teardown, unless the terminal is already restored.
  void Leave();
  bool active() const;
  // Leaves and enters again: after a resume, whatever was done meanwhile.
  void Reenter();

  // Pushes the keyboard protocol flags now and on every later Enter; every
  // teardown pops them.
  void PushKeyboard();
  // Has pastes marked now and on every later Enter; every teardown stops it.
  void MarkPastes();
  // Stops mouse reporting (paused) or starts it again, now and on every
  // later Enter; nothing where the session has no mouse reporting.
  void PauseMouse(bool paused);
  // Gives the cursor the PC's shape now and on every later Enter, unless it
  // has it already; every teardown sends restore, which gives the user's
  // shape back. Pre: restore is not empty.
  void SetCursorShape(std::string_view restore);
  const Modes& modes() const { return modes_; }

  // Writes bytes outside any signal's teardown: a suspension cannot cut a
  // frame in two and leave its second half on the shell's screen. Costs
  // the write alone: no signal mask is changed.
  void Write(std::string_view bytes);

  // Writes bytes that ask the terminal something, held like the set-up's
  // until the next Write where the set-up is.
  void Queue(std::string_view bytes);

  // Whether a device attributes request written through Write or Queue is still
  // unanswered; the teardown then reads past that answer to its own.
  void NoteAttributesRequest(bool unanswered);

  // A tone generator to silence in every teardown: fd and an async-signal-
  // safe function that silences it (nullptr: none).
  void SetToneSilencer(int fd, void (*silence)(int fd));

  // Readable when SIGWINCH or SIGCONT arrived: poll it with the terminal,
  // and ClearWake when poll finds it readable.
  int wake_fd() const;
  void ClearWake();
  struct Notes {
    bool resized = false;
    bool resumed = false;
  };
  // The signals noted since the last call; no system call.
  Notes TakeNotes();

 private:
  void UpdateRestoreBytes();
  // Writes bytes, or holds them behind the set-up (signals blocked).
  void Send(std::string_view bytes);
  // Writes what is held and holds nothing more (signals blocked).
  void Flush();
  void Release();  // what the destructor undoes, also after a failed start

  bool owner_ = false;  // this object holds the module state
  int in_fd_, out_fd_;
  Modes modes_;
  bool holding_ = false;  // bytes go behind the held set-up
  // The self-pipe the handlers of SIGWINCH and SIGCONT write to.
  base::UniqueFd wake_read_, wake_write_;
  std::unique_ptr<char[]> alt_stack_;  // for crash signals on a full stack
};

// Writes all of bytes, retrying interrupted and partial writes. Async-
// signal-safe. False when the terminal is gone.
bool WriteAll(int fd, const char* bytes, std::size_t size);

}  // namespace terminal

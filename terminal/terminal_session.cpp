#include "terminal/terminal_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace terminal {

namespace {

// Every signal whose default action ends the process (SIGKILL and SIGSTOP
// cannot be caught): the terminal is restored, then the signal's default
// action runs. Those another process or a limit sends, kept ignored where
// the program was started with them ignored (nohup), together with the
// real-time signals ...
constexpr std::array kEndingSignals{SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE,
                                    SIGUSR1,   SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ,
                                    SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};
// ... and those a fault of the process raises, handled on their own stack
// since the fault may be a full one.
constexpr std::array kCrashSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
constexpr std::array kNotedSignals{SIGWINCH, SIGCONT};
constexpr std::size_t kHandled = NSIG;  // room for every signal number

// How long a teardown waits for the answer that follows every report still
// in flight, counted again after each answer: a terminal that has just
// answered one request answers the next one too.
constexpr int kDrainBudgetMs = 200;
constexpr std::size_t kAltStackSize = 64 * 1024;

// The PC's cursor, a blinking underline (DECSCUSR 3).
constexpr std::string_view kPcCursorShape = "\x1b[3 q";
// Mouse reports: buttons, motion with a button, any motion, in SGR form;
// turned off newest first.
constexpr std::string_view kMouseOn = "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1006h";
constexpr std::string_view kMouseOff = "\x1b[?1006l\x1b[?1003l\x1b[?1002l\x1b[?1000l";
constexpr std::string_view kPasteOn = "\x1b[?2004h";

// The state the signal path needs, written only while the handled signals
// are blocked (or before the handlers exist) and read by the handlers.
struct SignalPath {
  std::atomic<bool> exists{false};  // a Session exists
  std::atomic<bool> active{false};  // the terminal is set up
  // A device attributes request went out earlier and its answer has not
  // been read: a teardown's drain must not take that answer for its own.
  std::atomic<bool> earlier_attributes{false};
  // What the handlers of SIGWINCH and SIGCONT noted (kResized, kResumed),
  // set before the wake byte is written: the loop takes the notes without a
  // system call and reads the self-pipe only when poll finds it readable.
  std::atomic<unsigned> noted{0};
  // A frame is being written; a SIGTSTP meanwhile waits for its end.
  std::atomic<bool> writing{false};
  std::atomic<bool> stop_deferred{false};
  // The set-up and whatever followed it before the first frame, held so
  // that they go out in the frame's write. While any is held the terminal
  // has seen none of it, and a teardown has only the raw mode to undo.
  std::array<char, 512> held{};
  std::atomic<std::size_t> held_size{0};
  int in_fd = -1;
  int out_fd = -1;
  termios cooked{};
  std::array<char, 512> restore{};
  std::size_t restore_size = 0;
  int wake_write = -1;
  int tone_fd = -1;
  void (*silence)(int) = nullptr;
  std::array<int, kHandled> signals{};
  std::array<struct sigaction, kHandled> previous{};
  std::size_t installed = 0;
};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<unsigned>::is_always_lock_free);
static_assert(std::atomic<std::size_t>::is_always_lock_free);
constexpr unsigned kResized = 1;
constexpr unsigned kResumed = 2;
SignalPath g_path;

// The asynchronous signals, blocked while the session changes state so that
// no handler sees half of a change.
sigset_t AsyncSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEndingSignals) sigaddset(&set, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
  for (int sig : kNotedSignals) sigaddset(&set, sig);
  sigaddset(&set, SIGTSTP);
  return set;
}

class BlockedSignals {
 public:
  explicit BlockedSignals(sigset_t set = AsyncSignals()) {
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~BlockedSignals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  BlockedSignals(const BlockedSignals&) = delete;
  BlockedSignals& operator=(const BlockedSignals&) = delete;

 private:
  sigset_t old_;
};

long MillisecondsSince(const timespec& start) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

// Reads and drops input up to the device attributes answer ("\x1b[?...c")
// that TeardownBytes asks for last (after the answer to an earlier request
// still unread, if any), or until the budget for the next answer is spent
// or the terminal is gone. Async-signal-safe.
void DrainReports(int fd) {
  int answers = g_path.earlier_attributes.exchange(false) ? 2 : 1;
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  enum { kGround, kEsc, kCsi, kParams } state = kGround;
  char buffer[256];
  for (;;) {
    const long left = kDrainBudgetMs - MillisecondsSince(start);
    if (left <= 0) return;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (p.revents & POLLIN) == 0) return;
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    for (ssize_t i = 0; i < got; ++i) {
      const char b = buffer[i];
      if (b == '\x1b') state = kEsc;
      else if (state == kEsc) state = b == '[' ? kCsi : kGround;
      else if (state == kCsi) state = b == '?' ? kParams : kGround;
      else if (state == kParams && b == 'c') {
        if (--answers == 0) return;
        state = kGround;
        clock_gettime(CLOCK_MONOTONIC, &start);
      } else if (state == kParams && !((b >= '0' && b <= '9') || b == ';')) state = kGround;
    }
  }
}

// The one teardown. Idempotent and async-signal-safe: only module state and
// system calls.
void Teardown() {
  if (!g_path.active.exchange(false)) return;
  if (g_path.silence) g_path.silence(g_path.tone_fd);
  if (g_path.held_size.exchange(0) != 0) {  // nothing was sent: no answer is due
    g_path.earlier_attributes = false;
    tcsetattr(g_path.in_fd, TCSAFLUSH, &g_path.cooked);
    return;
  }
  WriteAll(g_path.out_fd, g_path.restore.data(), g_path.restore_size);
  DrainReports(g_path.in_fd);
  tcsetattr(g_path.in_fd, TCSAFLUSH, &g_path.cooked);
}

void Note(unsigned what) {
  const int saved = errno;
  g_path.noted.fetch_or(what);
  if (g_path.wake_write >= 0) {
    const char wake = 'N';
    const ssize_t ignored = write(g_path.wake_write, &wake, 1);  // full pipe: awake already
    static_cast<void>(ignored);
  }
  errno = saved;
}

void DieOf(int sig) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

void OnEndingSignal(int sig) {
  const int saved = errno;
  Teardown();
  DieOf(sig);
  errno = saved;  // a crash signal dies when the faulting instruction runs again
}

void OnStop(int sig);

struct sigaction ActionFor(void (*handler)(int), bool on_alt_stack, const sigset_t& mask) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = mask;
  action.sa_flags = SA_RESTART | (on_alt_stack ? SA_ONSTACK : 0);
  return action;
}

void OnStop(int sig) {
  const int saved = errno;
  if (g_path.writing) {
    // Session::Write raises it again once the frame is out whole.
    g_path.stop_deferred = true;
    errno = saved;
    return;
  }
  Teardown();
  DieOf(sig);  // stops here until SIGCONT (at once in an orphaned process group)
  struct sigaction again = ActionFor(OnStop, false, AsyncSignals());
  sigaction(sig, &again, nullptr);
  Note(kResumed);
  errno = saved;
}

void OnResize(int) { Note(kResized); }
void OnContinue(int) { Note(kResumed); }

// One call a signal, which also gives the previous action; a signal found
// ignored gets it back at once. Meanwhile the asynchronous signals are
// blocked, and one arriving stays pending until SIG_IGN is back, which
// discards it: the handler never runs for it.
void Install(int sig, void (*handler)(int), bool keep_ignored, bool on_alt_stack,
             const sigset_t& mask) {
  struct sigaction previous {};
  const struct sigaction action = ActionFor(handler, on_alt_stack, mask);
  sigaction(sig, &action, &previous);
  if (keep_ignored && previous.sa_handler == SIG_IGN) {  // e.g. nohup's SIGHUP
    sigaction(sig, &previous, nullptr);
    return;
  }
  g_path.signals[g_path.installed] = sig;
  g_path.previous[g_path.installed] = previous;
  ++g_path.installed;
}

void InstallAll() {
  // Worked out once, not once a handler: it was half the work of installing them.
  const sigset_t mask = AsyncSignals();
  for (int sig : kEndingSignals) Install(sig, OnEndingSignal, true, false, mask);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) Install(sig, OnEndingSignal, true, false, mask);
  for (int sig : kCrashSignals) Install(sig, OnEndingSignal, false, true, mask);
  Install(SIGTSTP, OnStop, true, false, mask);
  Install(SIGWINCH, OnResize, false, false, mask);
  Install(SIGCONT, OnContinue, false, false, mask);
}

void UninstallAll() {
  while (g_path.installed > 0) {
    --g_path.installed;
    sigaction(g_path.signals[g_path.installed], &g_path.previous[g_path.installed], nullptr);
  }
}

}  // namespace

bool WriteAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written > 0) {
      bytes += written;
      size -= static_cast<std::size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 1000) <= 0) return false;
    } else {
      return false;
    }
  }
  return true;
}

std::string SetupBytes(const Modes& modes) {
  std::string bytes = "\x1b[?1049h\x1b[?25l\x1b[?7l";
  if (modes.utf8_console) bytes += "\x1b%G";
  bytes += modes.line_drawing_enable;
  if (modes.mouse && !modes.mouse_paused) bytes += kMouseOn;
  if (modes.alt_escape) bytes += "\x1b[?1036h";
  if (modes.paste) bytes += kPasteOn;
  // The cursor shows only while a line is typed.
  if (!modes.cursor_restore.empty()) bytes += kPcCursorShape;
  if (modes.keyboard) bytes += "\x1b[>" + std::to_string(kKeyboardFlags) + "u";
  return bytes;
}

std::string TeardownBytes(const Modes& modes) {
  std::string bytes;
  if (modes.keyboard) bytes += "\x1b[<u";
  bytes += modes.cursor_restore;
  if (modes.paste) bytes += "\x1b[?2004l";
  if (modes.alt_escape) bytes += "\x1b[?1036l";
  // Also while paused: turning reports off twice costs nothing.
  if (modes.mouse) bytes += kMouseOff;
  // A frame cut short by a signal may have left a scroll region, colours
  // and the line-drawing set.
  bytes += modes.line_drawing_off;
  bytes += "\x1b[r\x1b[0m\x1b[2J\x1b[H\x1b[?7h\x1b[?25h\x1b[?1049l";
  bytes += "\x1b[c";
  return bytes;
}

termios RawMode(const termios& cooked) {
  termios raw = cooked;
  raw.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  raw.c_lflag |= ISIG;
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

Session::Session(int in_fd, int out_fd, Modes modes)
    : in_fd_(in_fd), out_fd_(out_fd), modes_(modes) {
  if (g_path.exists.exchange(true)) throw std::logic_error("a terminal session exists already");
  owner_ = true;
  try {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
      throw std::system_error(errno, std::generic_category(), "pipe2");
    wake_read_.Reset(fds[0]);
    wake_write_.Reset(fds[1]);
    g_path.wake_write = fds[1];
    g_path.in_fd = in_fd;
    g_path.out_fd = out_fd;

    // Left uncleared: its pages take memory only once a crash handler runs.
    alt_stack_ = std::make_unique_for_overwrite<char[]>(kAltStackSize);
    stack_t stack{};
    stack.ss_sp = alt_stack_.get();
    stack.ss_size = kAltStackSize;
    sigaltstack(&stack, nullptr);
    {
      BlockedSignals block;
      InstallAll();
    }
    Enter();
  } catch (...) {
    Release();
    throw;
  }
}

Session::~Session() { Release(); }

void Session::Release() {
  if (!owner_) return;
  owner_ = false;
  Leave();
  {
    BlockedSignals block;
    UninstallAll();
    g_path.silence = nullptr;
    g_path.tone_fd = -1;
    g_path.wake_write = -1;
    wake_write_.Close();
  }
  wake_read_.Close();
  if (alt_stack_) {
    stack_t none{};
    none.ss_flags = SS_DISABLE;
    sigaltstack(&none, nullptr);
  }
  g_path.exists = false;
}

void Session::Enter() {
  BlockedSignals block;
  if (g_path.active) return;
  termios cooked;
  if (tcgetattr(in_fd_, &cooked) != 0)
    throw std::system_error(errno, std::generic_category(), "tcgetattr");
  g_path.cooked = cooked;
  UpdateRestoreBytes();
  const termios raw = RawMode(cooked);
  if (tcsetattr(in_fd_, TCSANOW, &raw) != 0)
    throw std::system_error(errno, std::generic_category(), "tcsetattr");
  g_path.active = true;
  g_path.held_size = 0;
  holding_ = true;
  Send(SetupBytes(modes_));
}

void Session::Leave() {
  BlockedSignals block;
  Teardown();
}

bool Session::active() const { return g_path.active; }

void Session::Reenter() {
  Leave();
  Enter();
}

void Session::PushKeyboard() {
  BlockedSignals block;
  if (modes_.keyboard) return;
  // Noted first: a teardown that pops flags never pushed is harmless, one
  // that leaves them pushed is not.
  modes_.keyboard = true;
  UpdateRestoreBytes();
  if (g_path.active) {
    Send("\x1b[>" + std::to_string(kKeyboardFlags) + "u");
  }
}

void Session::MarkPastes() {
  BlockedSignals block;
  if (modes_.paste) return;
  modes_.paste = true;  // noted first, as for the keyboard flags
  UpdateRestoreBytes();
  if (g_path.active) Send(kPasteOn);
}

// The teardown turns reporting off whether paused or not, so only a later
// Enter needs to know.
void Session::PauseMouse(bool paused) {
  BlockedSignals block;
  if (!modes_.mouse || modes_.mouse_paused == paused) return;
  modes_.mouse_paused = paused;
  const std::string_view bytes = paused ? kMouseOff : kMouseOn;
  if (g_path.active) Send(bytes);
}

void Session::SetCursorShape(std::string_view restore) {
  BlockedSignals block;
  const bool set = !modes_.cursor_restore.empty();
  // Noted first, as for the keyboard flags: a teardown that gives back a
  // shape never changed is harmless, one that leaves it changed is not.
  modes_.cursor_restore = restore;
  UpdateRestoreBytes();
  if (g_path.active && !set) Send(kPcCursorShape);
}

// No signal mask a frame (two system calls a key, as many as the frame's
// own): the flag is what keeps a suspension from cutting a frame in two.
// OnStop finds it set and only notes the stop, which is raised here once
// the last byte is out; the teardown then runs as from any other point of
// the loop. The other signals may still come mid-frame, harmlessly: SIGWINCH
// and SIGCONT only note (the write goes on where it was), and an ending
// signal's teardown sends its bytes behind the cut — they begin with an
// ESC, which ends any sequence cut short, and clear the screen — and the
// process never comes back to the rest.
void Session::Write(std::string_view bytes) {
  if (!g_path.active) return;
  if (holding_) {
    // Once a set-up: blocked, so that a teardown finds the held bytes
    // either all unsent or all sent.
    BlockedSignals block;
    Send(bytes);
    Flush();
    return;
  }
  g_path.writing = true;
  WriteAll(out_fd_, bytes.data(), bytes.size());
  g_path.writing = false;
  if (g_path.stop_deferred.exchange(false)) raise(SIGTSTP);
}

void Session::Queue(std::string_view bytes) {
  BlockedSignals block;
  if (g_path.active) Send(bytes);
}

void Session::Send(std::string_view bytes) {
  if (bytes.empty()) return;
  const std::size_t size = g_path.held_size;
  if (holding_ && size + bytes.size() <= g_path.held.size()) {
    std::memcpy(g_path.held.data() + size, bytes.data(), bytes.size());
    g_path.held_size = size + bytes.size();
    return;
  }
  Flush();  // too much to hold: what is held goes first
  WriteAll(out_fd_, bytes.data(), bytes.size());
}

void Session::Flush() {
  holding_ = false;
  const std::size_t size = g_path.held_size;
  if (size == 0) return;
  WriteAll(out_fd_, g_path.held.data(), size);
  g_path.held_size = 0;
}

void Session::NoteAttributesRequest(bool unanswered) { g_path.earlier_attributes = unanswered; }

void Session::SetToneSilencer(int fd, void (*silence)(int fd)) {
  BlockedSignals block;
  g_path.tone_fd = fd;
  g_path.silence = silence;
}

int Session::wake_fd() const { return wake_read_.get(); }

Session::Notes Session::TakeNotes() {
  const unsigned noted = g_path.noted.exchange(0);
  return {(noted & kResized) != 0, (noted & kResumed) != 0};
}

void Session::ClearWake() {
  char buffer[64];
  for (;;) {
    const ssize_t got = read(wake_read_.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < static_cast<ssize_t>(sizeof buffer)) break;
  }
}

void Session::UpdateRestoreBytes() {
  const std::string bytes = TeardownBytes(modes_);
  if (bytes.size() > g_path.restore.size()) throw std::logic_error("teardown bytes too long");
  std::memcpy(g_path.restore.data(), bytes.data(), bytes.size());
  g_path.restore_size = bytes.size();
}

}  // namespace terminal

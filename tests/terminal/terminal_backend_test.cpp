#include "terminal/terminal_backend.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "terminal/input_decoder.h"
#include "terminal/terminal_session.h"
#include "terminal/terminfo_caps.h"

namespace {

using namespace std::chrono_literals;
using terminal::Modes;

// --- Pieces that need no terminal -----------------------------------------

// One control sequence of the session's output: "ESC x", or a CSI with its
// parameter bytes and final (intermediates included: "3 q" is {"3 ", 'q'}).
struct Control {
  bool csi = false;
  std::string params;
  char final = 0;
  bool operator==(const Control&) const = default;
};

std::vector<Control> Controls(std::string_view bytes) {
  std::vector<Control> out;
  for (std::size_t i = 0; i < bytes.size();) {
    EXPECT_EQ(bytes[i], '\x1b') << "not a control at " << i << " of "
                                << testing::PrintToString(std::string(bytes));
    if (bytes[i] != '\x1b' || i + 1 >= bytes.size()) break;
    if (bytes[i + 1] != '[') {
      // ESC with its intermediates and final ("ESC % G").
      std::size_t end = i + 1;
      while (end < bytes.size() && bytes[end] >= 0x20 && bytes[end] <= 0x2F) ++end;
      out.push_back({false, std::string(bytes.substr(i + 1, end - i - 1)), bytes[end]});
      i = end + 1;
      continue;
    }
    std::size_t end = i + 2;
    while (end < bytes.size() && bytes[end] >= 0x20 && bytes[end] <= 0x3F) ++end;
    out.push_back({true, std::string(bytes.substr(i + 2, end - i - 2)),
                   end < bytes.size() ? bytes[end] : '\0'});
    i = end + 1;
  }
  return out;
}

// What a control changes that a teardown has to give back ("?1049", the
// keyboard flags, the cursor shape), with the state it leaves; nullopt for
// a control that changes no such state.
struct Change {
  std::string what;
  std::string state;
  bool operator==(const Change&) const = default;
};

std::optional<Change> ChangeOf(const Control& c) {
  if (!c.csi) return std::nullopt;
  if (c.params.starts_with('?') && (c.final == 'h' || c.final == 'l'))
    return Change{c.params, c.final == 'h' ? "on" : "off"};
  if (c.params.starts_with('>') && c.final == 'u') return Change{"keyboard flags", "pushed"};
  if (c.params == "<" && c.final == 'u') return Change{"keyboard flags", "popped"};
  if (c.params.ends_with(' ') && c.final == 'q')
    return Change{"cursor shape", c.params == "3 " ? "set" : "the user's"};
  return std::nullopt;
}

std::string Opposite(const std::string& state) {
  if (state == "on") return "off";
  if (state == "off") return "on";
  if (state == "pushed") return "popped";
  return "the user's";
}

// Every combination of modes: the teardown gives back exactly what the set-up
// changed, newest first, clears the screen in the terminal's own colours
// before it leaves the alternate screen, and asks for the device attributes
// last, so that reading up to their answer drains every report in flight.
TEST(TerminalModes, TeardownGivesBackExactlyWhatSetupChangedNewestFirst) {
  for (int bits = 0; bits < 128; ++bits) {
    Modes modes;
    modes.mouse = bits & 1;
    modes.alt_escape = bits & 2;
    modes.utf8_console = bits & 4;
    modes.keyboard = bits & 8;
    if (bits & 16) modes.cursor_restore = "\x1b[2 q";
    modes.paste = bits & 32;
    if (bits & 64) {
      modes.line_drawing_enable = "\x1b)0";
      modes.line_drawing_off = "\x1b(B";
    }
    SCOPED_TRACE(testing::Message() << "modes " << bits);
    const std::vector<Control> setup = Controls(terminal::SetupBytes(modes));
    const std::vector<Control> teardown = Controls(terminal::TeardownBytes(modes));
    // A line being typed: no mouse reports now, and the teardown turns them
    // off all the same.
    Modes typing = modes;
    typing.mouse_paused = true;
    EXPECT_EQ(terminal::TeardownBytes(typing), terminal::TeardownBytes(modes));

    std::vector<Change> undo;
    for (const Control& c : setup) {
      if (const auto change = ChangeOf(c))
        undo.insert(undo.begin(), Change{change->what, Opposite(change->state)});
    }
    std::vector<Change> given_back;
    for (const Control& c : teardown) {
      if (const auto change = ChangeOf(c)) given_back.push_back(*change);
    }
    EXPECT_EQ(given_back, undo);
    EXPECT_NE(std::find(setup.begin(), setup.end(), Control{true, "?1049", 'h'}), setup.end());
    EXPECT_EQ(std::count(setup.begin(), setup.end(), Control{false, "%", 'G'}),
              modes.utf8_console ? 1 : 0);
    const std::vector<Control> typing_setup = Controls(terminal::SetupBytes(typing));
    EXPECT_EQ(std::count(typing_setup.begin(), typing_setup.end(), Control{true, "?1000", 'h'}), 0);

    const auto at = [&](const Control& c) {
      return std::find(teardown.begin(), teardown.end(), c) - teardown.begin();
    };
    const auto leave = at({true, "?1049", 'l'});
    EXPECT_LT(at({true, "", 'r'}), leave) << "scroll region reset";
    EXPECT_LT(at({true, "0", 'm'}), at({true, "2", 'J'})) << "cleared in the terminal's colours";
    EXPECT_LT(at({true, "2", 'J'}), leave);
    EXPECT_LT(at({true, "", 'H'}), leave);
    // A frame cut short may have left the line-drawing set on.
    EXPECT_EQ(std::count(setup.begin(), setup.end(), Control{false, ")", '0'}),
              (bits & 64) ? 1 : 0);
    if (bits & 64) {
      EXPECT_LT(at({false, "(", 'B'}), leave);
    }
    ASSERT_FALSE(teardown.empty());
    EXPECT_EQ(teardown.back(), (Control{true, "", 'c'}));
  }
}

TEST(TerminalModes, RawModeKeepsSignalKeysAndDropsEchoLinesAndOutputProcessing) {
  termios cooked{};
  cooked.c_iflag = ICRNL | IXON | BRKINT | IUTF8;
  cooked.c_oflag = OPOST | ONLCR;
  cooked.c_lflag = ISIG | ICANON | ECHO | ECHOE | IEXTEN;
  cooked.c_cflag = CS7 | PARENB | CREAD;
  const termios raw = terminal::RawMode(cooked);
  EXPECT_TRUE(raw.c_lflag & ISIG) << "Ctrl+C, Ctrl+Z and Ctrl+\\ still raise their signals";
  EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | IEXTEN));
  EXPECT_FALSE(raw.c_oflag & OPOST) << "\"\\n\" must only move down";
  EXPECT_FALSE(raw.c_iflag & (ICRNL | IXON | BRKINT));
  EXPECT_TRUE(raw.c_iflag & IUTF8);
  EXPECT_EQ(raw.c_cflag & (CSIZE | PARENB), tcflag_t{CS8});
  EXPECT_EQ(raw.c_cc[VMIN], 1);
  EXPECT_EQ(raw.c_cc[VTIME], 0);
}

// The entry's word where there is one, the name's where there is none
// (foot and wezterm have no entry in a plain ncurses-term).
TEST(TerminalModes, MouseReportingFollowsTheTerminfoEntryElseTheTerminalType) {
  const std::pair<const char*, bool> cases[] = {
      {"xterm-256color", true},  {"xterm", true},
      {"tmux-256color", true},   {"screen-256color", true},
      {"rxvt-unicode", true},    {"alacritty", true},
      {"st-256color", true},     {"linux", false},
      {"dumb", false},           {"", false},
      {"vt100", false},          {"vt220", false},
      {"stupid", false},         {"xterm-nosuchkind", true},
      {"foot-nosuchkind", true},
  };
  for (const auto& [term, mouse] : cases)
    EXPECT_EQ(terminal::ModesFromTerminfo(terminal::ReadTerminfo(term)).mouse, mouse) << term;
}

TEST(TerminalModes, CapabilitiesComeFromTerminfo) {
  using base::ColourChoice;
  using terminal::ColourDepth;
  struct Case {
    const char* term;
    const char* colorterm;
    ColourChoice choice;
    const char* xterm_version;
    ColourDepth depth;
    int colours;
    bool bce, ech, scroll_region;
  };
  constexpr auto kAuto = ColourChoice::kAuto;
  constexpr auto kTheme = ColourDepth::kTheme;
  const Case cases[] = {
      {"xterm-256color", "", kAuto, "", ColourDepth::k256, 16, true, true, true},
      {"xterm", "", kAuto, "", kTheme, 8, true, true,
       true},  // 8 colours: bright falls back to bold
      {"xterm", "truecolor", kAuto, "", ColourDepth::kPc, 16, true, true, true},
      {"xterm", "24bit", kAuto, "", ColourDepth::kPc, 16, true, true, true},
      {"xterm-direct", "", kAuto, "", ColourDepth::kPc, 16, true, true, true},  // "RGB"
      {"xterm-kitty", "", kAuto, "", ColourDepth::kPc, 16, false, true, true},  // "Tc"
      {"tmux-256color", "", kAuto, "", ColourDepth::k256, 16, false, false, true},
      {"screen-256color", "", kAuto, "", ColourDepth::k256, 16, false, false, true},
      {"screen", "", kAuto, "", kTheme, 8, false, false, true},
      {"linux", "", kAuto, "", kTheme, 8, true, true, true},
      {"no-such-terminal", "", kAuto, "", kTheme, 8, false, false, false},
      // xterm itself takes 24-bit colour whatever its entry says; under a
      // multiplexer, which inherits its environment, that says nothing.
      {"xterm", "", kAuto, "XTerm(379)", ColourDepth::kPc, 8, true, true, true},
      {"xterm", "", kAuto, "XTerm(330)", kTheme, 8, true, true, true},
      {"xterm", "", kAuto, "Terminal(400)", kTheme, 8, true, true, true},
      {"tmux-256color", "", kAuto, "XTerm(379)", ColourDepth::k256, 16, false, false, true},
      {"", "", kAuto, "", kTheme, 8, false, false, false},
      // DARODU_COLORS decides over what the terminal says.
      {"xterm", "", ColourChoice::kPc, "", ColourDepth::kPc, 8, true, true, true},
      {"xterm", "", ColourChoice::k256, "", ColourDepth::k256, 8, true, true, true},
      {"xterm-256color", "truecolor", ColourChoice::k16, "", kTheme, 16, true, true, true},
      {"xterm", "", ColourChoice::k16, "", kTheme, 16, true, true, true},
      {"xterm-256color", "truecolor", ColourChoice::kTheme, "", kTheme, 16, true, true, true},
      {"xterm", "", ColourChoice::kTheme, "", kTheme, 8, true, true, true},
      {"xterm-direct", "truecolor", ColourChoice::kBlackAndWhite, "", ColourDepth::kBlackAndWhite,
       16, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "TERM=" << c.term << " COLORTERM=" << c.colorterm
                                    << " choice " << static_cast<int>(c.choice));
    const terminal::TerminalCaps caps = terminal::CapsFromTerminfo(
        terminal::ReadTerminfo(c.term), c.colorterm, 30, 100, c.choice, c.xterm_version);
    EXPECT_EQ(caps.depth, c.depth);
    EXPECT_EQ(caps.colours, c.colours);
    EXPECT_EQ(caps.bce, c.bce);
    EXPECT_EQ(caps.ech, c.ech);
    EXPECT_EQ(caps.scroll_region, c.scroll_region);
    EXPECT_EQ(caps.rows, 30);
    EXPECT_EQ(caps.cols, 100);
  }
}

TEST(TerminalModes, InsertAndDeleteCharacterComeFromTerminfo) {
  const std::pair<const char*, bool> cases[] = {
      {"xterm-256color", true}, {"tmux-256color", true},     {"screen", true}, {"linux", true},
      {"vt100", false},         {"no-such-terminal", false}, {"", false},
  };
  for (const auto& [term, has] : cases) {
    const terminal::TerminalCaps caps =
        terminal::CapsFromTerminfo(terminal::ReadTerminfo(term), "", 25, 80);
    EXPECT_EQ(caps.ich, has) << term;
    EXPECT_EQ(caps.dch, has) << term;
  }
}

TEST(TerminalModes, TheLineDrawingSetComesFromTerminfo) {
  struct Case {
    const char* term;
    bool has;
    const char* enable;
    const char* on;
    const char* off;
  };
  const Case cases[] = {
      {"xterm-256color", true, "", "\x1b(0", "\x1b(B"},
      {"screen", true, "\x1b(B\x1b)0", "\x0e", "\x0f"},
      {"ansi", false, "", "", ""},  // switched by colour sequences
      {"dumb", false, "", "", ""},
      {"no-such-terminal", true, "", "\x1b(0", "\x1b(B"},  // every VT-style terminal's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    const auto set = terminal::ModesFromTerminfo(terminal::ReadTerminfo(c.term)).line_drawing;
    ASSERT_EQ(set.has_value(), c.has);
    if (!set) continue;
    EXPECT_EQ(set->enable, c.enable);
    EXPECT_EQ(set->on, c.on);
    EXPECT_EQ(set->off, c.off);
    EXPECT_NE(set->acsc.find("qq"), std::string::npos) << set->acsc;
  }
}

TEST(TerminalModes, OnlyATerminalThatMovesItsCursorIsTaken) {
  const std::pair<const char*, bool> cases[] = {
      {"", false},
      {"dumb", false},
      {"unknown", false},
      {"glasstty", false},  // no "cup"
      {"lpr", false},       // a printing terminal
      {"vt100", true},
      {"xterm-256color", true},
      {"linux", true},
      {"no-such-terminal", true},  // no entry here: taken as a VT-style terminal
  };
  for (const auto& [term, moves] : cases)
    EXPECT_EQ(terminal::MovesCursor(terminal::ReadTerminfo(term)), moves) << term;
  EXPECT_EQ(terminal::TerminalRefusal(terminal::ReadTerminfo("dumb")),
            "darodu needs a terminal that can move its cursor (TERM=dumb)");
  EXPECT_EQ(terminal::TerminalRefusal(terminal::ReadTerminfo("")),
            "darodu needs a terminal that can move its cursor (TERM is not set)");
  EXPECT_EQ(terminal::TerminalRefusal(terminal::ReadTerminfo("xterm")), "");
}

// --- The back end on a real pseudo-terminal ----------------------------------

// A child process whose standard input and output are a new pty, its
// controlling terminal. The test plays the terminal on the master side.
class PtyChild {
 public:
  using Body = std::function<int(int report_fd)>;

  explicit PtyChild(const Body& body) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
    master_.Reset(master);
    // Kept open, so that after the child the test can look at what its
    // shell would find: the modes and any input left over.
    slave_.Reset(slave);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    report_.Reset(report[0]);
    base::UniqueFd report_write(report[1]);
    pid_ = fork();
    if (pid_ == 0) {
      close(master);
      close(report[0]);
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, STDIN_FILENO);
      dup2(slave, STDOUT_FILENO);
      close(slave);
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      int status = 90;
      try {
        status = body(report[1]);
      } catch (...) {
        status = 91;
      }
      _exit(status);
    }
  }
  ~PtyChild() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  pid_t pid() const { return pid_; }
  int master() const { return master_.get(); }
  // The terminal goes away, as when its window is closed: the slave side
  // hangs up.
  void CloseMaster() { master_.Close(); }

  // Output up to and including needle, from where the last call stopped.
  std::string ReadUntil(std::string_view needle, std::chrono::milliseconds limit = 5s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (const auto at = output_.find(needle, consumed_); at != std::string::npos) {
        std::string part = output_.substr(consumed_, at + needle.size() - consumed_);
        consumed_ = at + needle.size();
        return part;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left <= 0ms || !ReadSome(master_.get(), output_, static_cast<int>(left.count()))) {
        ADD_FAILURE() << "no " << testing::PrintToString(std::string(needle)) << " in "
                      << testing::PrintToString(output_.substr(consumed_));
        return {};
      }
    }
  }
  // The next line the child reported.
  std::string Report(std::chrono::milliseconds limit = 5s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (const auto end = reports_.find('\n'); end != std::string::npos) {
        std::string line = reports_.substr(0, end);
        reports_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left <= 0ms || !ReadSome(report_.get(), reports_, static_cast<int>(left.count())))
        return "(no report)";
    }
  }
  void Type(std::string_view bytes) const {
    ASSERT_EQ(write(master_.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void Resize(int rows, int cols) const {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    ioctl(master_.get(), TIOCSWINSZ, &size);
  }
  // Whether the child stopped (SIGTSTP), without waiting for it.
  bool Stopped() {
    int status = 0;
    return waitpid(pid_, &status, WNOHANG | WUNTRACED) == pid_ && WIFSTOPPED(status);
  }
  int Wait() {
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      ReadSome(master_.get(), output_, 10);
      if (std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "the child did not end";
        return -1;
      }
    }
    reaped_ = true;
    return status;
  }
  // What a shell reading the terminal after the child would get.
  termios Modes() const {
    termios modes{};
    tcgetattr(slave_.get(), &modes);
    return modes;
  }
  std::string LeftOverInput() const {
    termios modes = Modes(), peek = modes;
    peek.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    peek.c_cc[VMIN] = 0;
    peek.c_cc[VTIME] = 0;
    tcsetattr(slave_.get(), TCSANOW, &peek);
    char buffer[256];
    const ssize_t got = read(slave_.get(), buffer, sizeof buffer);
    tcsetattr(slave_.get(), TCSANOW, &modes);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
  }

 private:
  static bool ReadSome(int fd, std::string& into, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0 || (p.revents & POLLIN) == 0) return false;
    char buffer[4096];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  pid_t pid_ = -1;
  bool reaped_ = false;
  base::UniqueFd master_, slave_, report_;
  std::string output_, reports_;
  std::size_t consumed_ = 0;
};

constexpr std::string_view kDeviceAttributes = "\x1b[?62;22c";
// What the back end switches on for xterm-256color at once (the cursor
// shape comes after the queries, the keyboard flags only once the protocol
// answers).
const std::string kSetup = [] {
  Modes modes;
  modes.mouse = modes.alt_escape = modes.paste = true;
  return terminal::SetupBytes(modes);
}();
const std::string kQueries =
    std::string(terminal::kCursorShapeQuery) + std::string(terminal::kKeyboardQuery);
constexpr std::string_view kPcCursor = "\x1b[3 q";
const std::string kTeardownEnd = "\x1b[?1049l\x1b[c";

void Tell(int fd, const std::string& line) {
  const std::string text = line + "\n";
  terminal::WriteAll(fd, text.data(), text.size());
}

std::string Describe(const backend::InputEvent& event) {
  if (const auto* key = std::get_if<backend::KeyEvent>(&event))
    return "key " + std::to_string(key->ch) + " " + std::to_string(key->scan) +
           (key->alt ? " alt" : "");
  if (const auto* mouse = std::get_if<backend::MouseEvent>(&event))
    return "mouse " + std::to_string(mouse->col) + " " + std::to_string(mouse->row) + " " +
           std::to_string(mouse->buttons);
  if (const auto* alt = std::get_if<backend::AltEvent>(&event))
    return alt->held ? "alt down" : "alt up";
  return "resize";
}

// The child's program: shows "READY", reports every event, redraws after a
// resize; 'q' ends it normally, 'x' crashes it, 'b' aborts, 'l' and 'm'
// begin and end a line being typed. before_reading runs once the first
// frame is out and reported.
int ReportingProgramWith(const std::function<void()>& before_reading, int report_fd,
                         const char* term = "xterm-256color") {
  base::Settings settings;
  settings.term = term;
  auto backend = terminal::MakeTerminalBackend(settings, terminal::ReadTerminfo(settings.term));
  backend::CellGrid grid(25, backend::Cell{' ', 0x17});
  for (int c = 0; c < 5; ++c)
    grid.at(1, c + 1) = backend::Cell{static_cast<std::uint8_t>("READY"[c]), 0x1E};
  backend->Present(backend::Frame{grid, std::nullopt});
  Tell(report_fd, std::string("mouse ") + (backend->HasMouse() ? "yes" : "no"));
  if (before_reading) before_reading();
  for (;;) {
    const auto event = backend->NextEvent(backend->Now() + 10s);
    if (!event) return 3;
    Tell(report_fd, Describe(*event));
    if (std::holds_alternative<backend::ResizeEvent>(*event))
      backend->Present(backend::Frame{grid, std::nullopt});
    if (const auto* key = std::get_if<backend::KeyEvent>(&*event)) {
      if (key->ch == 'q') return 0;
      if (key->ch == 'x') raise(SIGSEGV);
      if (key->ch == 'b') std::abort();
      if (key->ch == 'l' || key->ch == 'm') backend->SetLineInput(key->ch == 'l');
    }
  }
}
int ReportingProgram(int report_fd) { return ReportingProgramWith({}, report_fd); }

// Plays the terminal through start-up: waits for the first frame, which
// comes without waiting for any answer, then answers the keyboard protocol
// query (with support or without); with support, waits for the flags.
void StartUp(PtyChild& child, bool keyboard_protocol) {
  const std::string setup = child.ReadUntil(terminal::kKeyboardQuery);
  EXPECT_EQ(setup, kSetup + kQueries);
  const std::string frame = child.ReadUntil("READY");
  EXPECT_TRUE(frame.starts_with(kPcCursor)) << testing::PrintToString(frame);
  EXPECT_EQ(frame.find("\x1b[>31u"), std::string::npos) << testing::PrintToString(frame);
  EXPECT_EQ(child.Report(), "mouse yes");
  child.Type(std::string(keyboard_protocol ? "\x1b[?0u" : "") + std::string(kDeviceAttributes));
  if (keyboard_protocol) child.ReadUntil("\x1b[>31u");
}

// Plays the terminal through the teardown: answers its attributes request
// and checks that the terminal is back as the shell left it.
void ExpectRestored(PtyChild& child, bool keyboard_protocol, std::string_view in_flight = "") {
  const std::string teardown = child.ReadUntil(kTeardownEnd);
  EXPECT_EQ(teardown.find("\x1b[<u") != std::string::npos, keyboard_protocol)
      << testing::PrintToString(teardown);
  EXPECT_NE(teardown.find("\x1b[?1000l"), std::string::npos) << "mouse reporting left on";
  EXPECT_NE(teardown.find("\x1b[?25h"), std::string::npos) << "cursor left hidden";
  EXPECT_NE(teardown.find("\x1b[2 q"), std::string::npos)
      << "cursor shape not given back (the entry's Se)";
  child.Type(std::string(in_flight) + std::string(kDeviceAttributes));
}

void ExpectShellModes(const PtyChild& child) {
  const termios modes = child.Modes();
  EXPECT_TRUE(modes.c_lflag & ICANON);
  EXPECT_TRUE(modes.c_lflag & ECHO);
  EXPECT_TRUE(modes.c_oflag & OPOST);
  EXPECT_EQ(child.LeftOverInput(), "") << "a report reached the shell";
}

TEST(TerminalBackend, StartsRawWithTheKeyboardProtocolAndQuitRestoresEverything) {
  PtyChild child(ReportingProgram);
  StartUp(child, /*keyboard_protocol=*/true);
  const termios raw = child.Modes();
  EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO));
  EXPECT_TRUE(raw.c_lflag & ISIG);
  EXPECT_FALSE(raw.c_oflag & OPOST);

  child.Type("q");
  EXPECT_EQ(child.Report(), "key 113 0");
  ExpectRestored(child, true, "\x1b[<35;10;5M");  // the pointer moved as it ended
  const int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ExpectShellModes(child);
}

// Every piece of output that pattern matches, in order.
std::vector<std::string> Matches(const std::string& output, const char* pattern) {
  const std::regex re(pattern);
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(output.begin(), output.end(), re);
       it != std::sregex_iterator(); ++it) {
    found.push_back(it->str());
  }
  return found;
}

// What goes out at the start and at the end in the terminals darodu meets,
// each answering the start-up queries as it does: the cursor becomes the
// PC's only where the user's shape can be given back, the shape the
// terminal says it has winning over the entry's reset ("Se"); mode 1036
// goes only to terminals of xterm's kind, the others having no use for it;
// bracketed paste (2004) where the entry turns it on ("BE") or the terminal
// answers the keyboard protocol's query.
TEST(TerminalBackend, CursorShapeAndPrivateModesAreChangedOnlyWhereTheTerminalKnowsThem) {
  struct Case {
    const char* term;
    std::string answers;              // before the device attributes
    std::vector<std::string> shapes;  // every DECSCUSR sent
    bool alt_escape;
    bool paste_at_start;
    bool paste;  // at the start or once answered
  };
  const Case cases[] = {
      // xterm set to a blinking block (its Se is the steady one, 2).
      {"xterm", "\x1bP1$r1 q\x1b\\", {"\x1b[3 q", "\x1b[1 q"}, true, true, true},
      {"xterm-256color", "", {"\x1b[3 q", "\x1b[2 q"}, true, true, true},  // no answer: its Se
      {"st-256color", "", {"\x1b[3 q", "\x1b[2 q"}, false, true, true},
      // kitty's entry has neither Se nor BE; kitty answers as it does by default.
      {"xterm-kitty", "\x1bP1$r1 q\x1b\\\x1b[?0u", {"\x1b[3 q", "\x1b[1 q"}, false, false, true},
      {"xterm-kitty", "\x1bP0$r\x1b\\", {}, false, false, false},  // neither: the shape is left
                                                                   // alone
      {"tmux-256color", "", {"\x1b[3 q", "\x1b[2 q"}, false, true, true},
      {"screen", "", {}, false, false, false},
      {"rxvt-unicode-256color", "", {}, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.term << " answering " << testing::PrintToString(c.answers));
    PtyChild child([&](int report_fd) { return ReportingProgramWith({}, report_fd, c.term); });
    std::string output = child.ReadUntil(terminal::kKeyboardQuery);
    Modes modes;
    modes.mouse = true;
    modes.alt_escape = c.alt_escape;
    modes.paste = c.paste_at_start;
    EXPECT_EQ(output, terminal::SetupBytes(modes) + kQueries);
    output += child.ReadUntil("READY");
    EXPECT_EQ(child.Report(), "mouse yes");
    child.Type(c.answers + std::string(kDeviceAttributes) + "q");
    EXPECT_EQ(child.Report(), "key 113 0");
    output += child.ReadUntil(kTeardownEnd);
    child.Type(std::string(kDeviceAttributes));
    const int status = child.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    EXPECT_EQ(Matches(output, "\x1b\\[[0-9]* q"), c.shapes);
    const std::vector<std::string> alt_modes = {"\x1b[?1036h", "\x1b[?1036l"};
    EXPECT_EQ(Matches(output, "\x1b\\[\\?1036[hl]"),
              c.alt_escape ? alt_modes : std::vector<std::string>{});
    const std::vector<std::string> paste_modes = {"\x1b[?2004h", "\x1b[?2004l"};
    EXPECT_EQ(Matches(output, "\x1b\\[\\?2004[hl]"),
              c.paste ? paste_modes : std::vector<std::string>{});
    ExpectShellModes(child);
  }
}

TEST(TerminalBackend, WithoutTheKeyboardProtocolNothingIsPushedOrPopped) {
  PtyChild child(ReportingProgram);
  StartUp(child, false);
  child.Type("q");
  EXPECT_EQ(child.Report(), "key 113 0");
  ExpectRestored(child, false);
  const int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ExpectShellModes(child);
}

TEST(TerminalBackend, InputArrivesAsEventsAndALoneEscSettlesByItself) {
  PtyChild child(ReportingProgram);
  StartUp(child, false);
  const std::pair<std::string, std::string> cases[] = {
      {"a", "key 97 0"},
      {"\x1b", "key 27 0"},  // no more bytes follow: the escape delay ends it
      {"\x1b"
       "a",
       "key 97 0 alt"},
      {"\x1b[A", "key 0 72"},
      {"\x1b[<0;12;3M", "mouse 12 3 1"},
      {"\x1b[<0;12;3m", "mouse 12 3 0"},
  };
  for (const auto& [bytes, report] : cases) {
    child.Type(bytes);
    EXPECT_EQ(child.Report(), report) << testing::PrintToString(bytes);
  }
  child.Type("q");
  EXPECT_EQ(child.Report(), "key 113 0");
  ExpectRestored(child, false);
  child.Wait();
}

// Blocks until fd is readable (at most 5 s).
void AwaitReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  poll(&p, 1, 5000);
}

// A key stream that a busy program reads in two parts: the first in a short
// wait for input, the second only after a pause longer than the escape
// delay. Cut at every byte, it must decode as in one
// piece: bytes waiting when the program comes back belong to the sequence
// they continue.
TEST(TerminalBackend, AStreamReadInTwoPartsAroundABusySpellGivesTheSameEvents) {
  const std::string stream = "a\x1b[A\x1bOP\x1b[1;3C\x1b[<32;45;3M\x1b[<0;45;3m\x1bs\x1b[97;3u\x1b";
  std::string expected;
  terminal::InputDecoder decoder(
      [&](const terminal::DecodedEvent& event) {
        if (const auto* input = std::get_if<backend::InputEvent>(&event))
          expected += Describe(*input) + ", ";
      },
      terminal::kEscapeDelay);
  decoder.Feed(stream, backend::Clock::time_point{});
  decoder.Expire(backend::Clock::time_point{} + 1s);

  int control[2];
  ASSERT_EQ(pipe2(control, O_CLOEXEC), 0);
  const base::UniqueFd control_read(control[0]), control_write(control[1]);
  const auto await_go = [&] {
    char go;
    return read(control_read.get(), &go, 1) == 1;
  };
  PtyChild child([&](int report_fd) {
    base::Settings settings;
    settings.term = "xterm-256color";
    auto backend = terminal::MakeTerminalBackend(settings, terminal::ReadTerminfo(settings.term));
    backend::CellGrid grid(25, backend::Cell{' ', 0x17});
    for (int c = 0; c < 5; ++c)
      grid.at(1, c + 1) = backend::Cell{static_cast<std::uint8_t>("READY"[c]), 0x1E};
    backend->Present(backend::Frame{grid, std::nullopt});
    Tell(report_fd, "mouse yes");
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
      if (!await_go()) return 4;  // the first part is on its way
      AwaitReadable(STDIN_FILENO);
      std::string events;
      while (const auto event = backend->NextEvent(backend->Now() + 1ms)) {
        events += Describe(*event) + ", ";
      }
      Tell(report_fd, "busy");
      if (!await_go()) return 4;  // the second part is on its way
      AwaitReadable(STDIN_FILENO);
      std::this_thread::sleep_for(terminal::kEscapeDelay * 2);
      while (const auto event = backend->NextEvent(backend->Now() + terminal::kEscapeDelay * 2)) {
        events += Describe(*event) + ", ";
      }
      Tell(report_fd, events);
    }
    return 0;
  });
  StartUp(child, false);
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    SCOPED_TRACE(testing::Message()
                 << "cut after " << testing::PrintToString(stream.substr(0, cut)));
    child.Type(stream.substr(0, cut));
    ASSERT_EQ(write(control_write.get(), "1", 1), 1);
    ASSERT_EQ(child.Report(), "busy");
    child.Type(stream.substr(cut));
    ASSERT_EQ(write(control_write.get(), "2", 1), 1);
    EXPECT_EQ(child.Report(), expected);
  }
  ExpectRestored(child, false);
  const int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A paste of 10,000 Right keys in writes of 4,096 bytes, which cut
// sequences anywhere, read by a program that is busy for longer than the
// escape delay now and then: every key arrives as the Right key.
TEST(TerminalBackend, APasteCutAnywhereAndReadByABusyProgramGivesEveryKey) {
  constexpr int kKeys = 10'000;
  PtyChild child([](int report_fd) {
    base::Settings settings;
    settings.term = "xterm-256color";
    auto backend = terminal::MakeTerminalBackend(settings, terminal::ReadTerminfo(settings.term));
    backend::CellGrid grid(25, backend::Cell{' ', 0x17});
    for (int c = 0; c < 5; ++c)
      grid.at(1, c + 1) = backend::Cell{static_cast<std::uint8_t>("READY"[c]), 0x1E};
    backend->Present(backend::Frame{grid, std::nullopt});
    Tell(report_fd, "mouse yes");
    int right = 0, other = 0;
    while (right + other < kKeys) {
      const auto event = backend->NextEvent(backend->Now() + 5s);
      if (!event) break;
      const auto* key = std::get_if<backend::KeyEvent>(&*event);
      (key != nullptr && key->ch == 0 && key->scan == 77 && !key->alt ? right : other) += 1;
      if ((right + other) % 700 == 0) std::this_thread::sleep_for(terminal::kEscapeDelay * 2);
    }
    Tell(report_fd, "right " + std::to_string(right) + " other " + std::to_string(other));
    return 0;
  });
  StartUp(child, false);
  std::string paste;
  for (int i = 0; i < kKeys; ++i) paste += "\x1b[C";
  for (std::size_t at = 0; at < paste.size(); at += 4096) child.Type(paste.substr(at, 4096));
  EXPECT_EQ(child.Report(10s), "right 10000 other 0");
  ExpectRestored(child, false);
  const int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(TerminalBackend, EndingAndCrashSignalsRestoreTheTerminalThenKillWithTheSameSignal) {
  struct Case {
    int signal;
    const char* typed;  // what makes the child raise it itself
  };
  const Case cases[] = {
      {SIGTERM, nullptr},
      {SIGINT, nullptr},
      {SIGHUP, nullptr},
      {SIGQUIT, nullptr},
      {SIGPIPE, nullptr},
      {SIGSEGV, "x"},
      {SIGABRT, "b"},
      // Every other signal whose default action ends the process.
      {SIGUSR1, nullptr},
      {SIGUSR2, nullptr},
      {SIGALRM, nullptr},
      {SIGXCPU, nullptr},
      {SIGXFSZ, nullptr},
      {SIGVTALRM, nullptr},
      {SIGPROF, nullptr},
      {SIGSYS, nullptr},
      {SIGTRAP, nullptr},
      {SIGIO, nullptr},
      {SIGPWR, nullptr},
      {SIGSTKFLT, nullptr},
      {SIGRTMIN, nullptr},
      {SIGRTMIN + 5, nullptr},
      {SIGRTMAX, nullptr},
      {SIGSEGV, nullptr},
      {SIGBUS, nullptr},       // sent by another process
      {SIGINT, "\x1b[99;5u"},  // Ctrl+C as the keyboard protocol reports it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << strsignal(c.signal) << (c.typed ? " from the keyboard" : ""));
    PtyChild child(ReportingProgram);
    const bool protocol = c.typed != nullptr && c.typed[0] == '\x1b';
    StartUp(child, protocol);
    if (c.typed) child.Type(c.typed);
    else kill(child.pid(), c.signal);
    ExpectRestored(child, protocol, "\x1b[<35;11;5M");
    const int status = child.Wait();
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);
    ExpectShellModes(child);
  }
}

// A program that draws "READY", a line and "ü" (or only `first`) in the
// character set the locale names, and reports what comes in as
// ReportingProgram does; it draws again after a resize, and 'u' has it draw
// "READY", the line and "ü".
int CharsetProgram(int report_fd, const std::string& codeset,
                   std::string_view first = "READY\xC4\x81") {
  base::Settings settings;
  settings.term = "xterm-256color";
  settings.codeset = codeset;
  settings.utf8 = base::CodesetIsUtf8(codeset) || base::CodesetIsAscii(codeset);
  auto backend = terminal::MakeTerminalBackend(settings, terminal::ReadTerminfo(settings.term));
  backend::CellGrid grid(25, backend::Cell{' ', 0x17});
  const auto write = [&](std::string_view text) {
    for (std::size_t c = 0; c < text.size(); ++c)
      grid.at(1, static_cast<int>(c) + 1) = backend::Cell{static_cast<std::uint8_t>(text[c]), 0x1E};
  };
  write(first);
  backend->Present(backend::Frame{grid, std::nullopt});
  Tell(report_fd, "drawn");
  for (;;) {
    const auto event = backend->NextEvent(backend->Now() + 10s);
    if (!event) return 3;
    Tell(report_fd, Describe(*event));
    if (std::holds_alternative<backend::ResizeEvent>(*event))
      backend->Present(backend::Frame{grid, std::nullopt});
    const auto* key = std::get_if<backend::KeyEvent>(&*event);
    if (key && key->ch == 'q') return 0;
    if (key && key->ch == 'u') {
      write("READY\xC4\x81");
      backend->Present(backend::Frame{grid, std::nullopt});
    }
  }
}

constexpr std::string_view kCharsetQuery = "\x1b[H\xC3\xA9\x1b[6n";
constexpr std::string_view kUtf8Form = "READY\xE2\x94\x80\xC3\xBC";
constexpr std::string_view kAsciiForm = "READY\x1b(0q\x1b(Bu";

// The screen in the locale's character set; in the C and POSIX locales,
// which do not name one, the terminal is asked whether it takes UTF-8 (a
// two-byte character moves its cursor one column) before the first frame,
// and one that does not say gets ASCII and the line-drawing set. Typed
// text is read in the same set.
TEST(TerminalBackend, TheScreenIsDrawnInTheLocalesCharacterSetOrTheOneTheTerminalTells) {
  struct Case {
    const char* codeset;
    std::string answers;  // to the character set's question, if asked
    std::string_view form;
    std::string typed;  // "ü" as the terminal sends it
    int code = 0x81;    // what is typed, in code page 437
  };
  const Case cases[] = {
      {"UTF-8", "", kUtf8Form, "\xC3\xBC"},
      {"ISO-8859-1", "", "READY\x1b(0q\x1b(B\xFC", "\xFC"},
      {"KOI8-R", "", "READY\x1b(B\x80u", "\x9C", 0xF8},  // KOI8-R has no "ü": "°" typed
      {"ANSI_X3.4-1968", "\x1b[1;2R", kUtf8Form, "\xC3\xBC"},
      {"ANSI_X3.4-1968", "\x1b[1;3R", kAsciiForm, "\xFC"},
      {"ANSI_X3.4-1968", "", kAsciiForm, "\xC3\xBC"},  // no answer, only the attributes'
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.codeset << " answering " << testing::PrintToString(c.answers));
    PtyChild child([&](int report_fd) { return CharsetProgram(report_fd, c.codeset); });
    const bool asked = base::CodesetIsAscii(c.codeset);
    const bool utf8 = base::CodesetIsUtf8(c.codeset);
    Modes modes;
    modes.mouse = modes.alt_escape = modes.paste = true;
    if (!utf8) modes.line_drawing_off = "\x1b(B";
    EXPECT_EQ(child.ReadUntil(terminal::kKeyboardQuery),
              terminal::SetupBytes(modes) + (asked ? std::string(kCharsetQuery) : "") + kQueries);
    child.Type(c.answers + std::string(kDeviceAttributes));
    child.ReadUntil(c.form);
    EXPECT_EQ(child.Report(), "drawn");
    child.Type(c.typed);
    EXPECT_EQ(child.Report(), "key " + std::to_string(c.code) + " 0");
    child.Type("q");
    EXPECT_EQ(child.Report(), "key 113 0");
    const std::string teardown = child.ReadUntil(kTeardownEnd);
    EXPECT_EQ(teardown.find("\x1b(B") != std::string::npos, !utf8)
        << testing::PrintToString(teardown);
    child.Type(std::string(kDeviceAttributes));
    const int status = child.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ExpectShellModes(child);
  }
}

// A terminal that says nothing in time gets the first frame in ASCII and the
// line-drawing set; a UTF-8 answer that comes later has it drawn again.
TEST(TerminalBackend, AnAnswerOnTheCharacterSetThatComesLateHasTheScreenDrawnAgain) {
  PtyChild child([](int report_fd) { return CharsetProgram(report_fd, "ANSI_X3.4-1968"); });
  child.ReadUntil(terminal::kKeyboardQuery);
  child.ReadUntil(kAsciiForm);
  EXPECT_EQ(child.Report(), "drawn");
  child.Type("\x1b[1;2R" + std::string(kDeviceAttributes));
  EXPECT_EQ(child.Report(), "resize");
  child.ReadUntil(kUtf8Form);
  child.Type(
      "\xC3\xBC"
      "q");
  EXPECT_EQ(child.Report(), "key 129 0");
  EXPECT_EQ(child.Report(), "key 113 0");
  child.ReadUntil(kTeardownEnd);
  child.Type(std::string(kDeviceAttributes));
  const int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ExpectShellModes(child);
}

// A frame of plain ASCII looks the same in either set: in the C locale the
// first one is drawn at once, the question going out with it, and the answer
// only decides how the frames after it are drawn; the screen is not drawn
// again for it.
TEST(TerminalBackend, AFirstFrameOfPlainAsciiWaitsForNoAnswerOnTheCharacterSet) {
  struct Case {
    const char* answers;  // to the character set's question
    std::string_view line_and_u;
  };
  const Case cases[] = {
      {"\x1b[1;2R", kUtf8Form.substr(5)},
      {"\x1b[1;3R", kAsciiForm.substr(5)},
      {"", kAsciiForm.substr(5)},  // no answer, only the attributes'
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.answers)));
    PtyChild child(
        [](int report_fd) { return CharsetProgram(report_fd, "ANSI_X3.4-1968", "READY"); });
    const std::string start = child.ReadUntil("READY");  // nothing answered yet
    EXPECT_NE(start.find(kCharsetQuery), std::string::npos) << testing::PrintToString(start);
    EXPECT_EQ(child.Report(), "drawn");
    child.Type(c.answers + std::string(kDeviceAttributes));
    child.Type("u");
    EXPECT_EQ(child.Report(), "key 117 0");
    const std::string changes = child.ReadUntil(c.line_and_u);
    EXPECT_EQ(changes.find("READY"), std::string::npos) << testing::PrintToString(changes);
    child.Type("q");
    EXPECT_EQ(child.Report(), "key 113 0");
    child.ReadUntil(kTeardownEnd);
    child.Type(std::string(kDeviceAttributes));
    const int status = child.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ExpectShellModes(child);
  }
}

TEST(TerminalBackend, ResizeRedrawsAndATooSmallTerminalGetsTheNotice) {
  PtyChild child(ReportingProgram);
  StartUp(child, false);
  child.Resize(20, 70);
  EXPECT_EQ(child.Report(), "resize");
  child.ReadUntil("darodu needs a terminal of 80 x 25 (this one is 70 x 20)");
  child.Resize(25, 80);
  EXPECT_EQ(child.Report(), "resize");
  child.ReadUntil("READY");
  child.Type("q");
  EXPECT_EQ(child.Report(), "key 113 0");
  ExpectRestored(child, false);
  child.Wait();
}

// Stops the child with SIGTSTP, answers its teardown, lets it go on, and
// returns what it sent up to its frame drawn again.
std::string SuspendAndResume(PtyChild& child, bool keyboard_protocol) {
  kill(child.pid(), SIGTSTP);
  ExpectRestored(child, keyboard_protocol);
  // Stopped, unless the kernel dropped the stop (an orphaned process group,
  // as the test's child is): then it resumes by itself.
  const auto until = std::chrono::steady_clock::now() + 5s;
  bool continued = false;
  while (!continued && std::chrono::steady_clock::now() < until) {
    if (child.Stopped()) {
      kill(child.pid(), SIGCONT);
      continued = true;
    }
    std::this_thread::sleep_for(20ms);
    continued = continued || child.Report(10ms) == "resize";
  }
  return child.ReadUntil("READY");
}

// The next report that is not a resize.
std::string ReportAfterResizes(PtyChild& child) {
  std::string report;
  while ((report = child.Report()) == "resize") {
  }
  return report;
}

TEST(TerminalBackend, SuspendRestoresTheTerminalAndResumeSetsItUpAndRedraws) {
  PtyChild child(ReportingProgram);
  StartUp(child, true);
  const std::string again = SuspendAndResume(child, true);
  EXPECT_NE(again.find(kSetup + std::string(kPcCursor) + "\x1b[>31u"), std::string::npos)
      << testing::PrintToString(again);
  child.Type("q");
  EXPECT_EQ(ReportAfterResizes(child), "key 113 0");
  ExpectRestored(child, true);
  const int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// While a line is typed the terminal reports no mouse, so that its own
// selection and paste work: the reports go off at once, stay off when a
// resume sets the terminal up again, and come back when the line is done.
TEST(TerminalBackend, MouseReportingIsOffWhileALineIsTypedAlsoAfterAResume) {
  constexpr std::string_view kMouseOff = "\x1b[?1006l\x1b[?1003l\x1b[?1002l\x1b[?1000l";
  constexpr std::string_view kMouseOn = "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1006h";
  PtyChild child(ReportingProgram);
  StartUp(child, false);
  child.Type("l");
  EXPECT_EQ(child.Report(), "key 108 0");
  EXPECT_EQ(child.ReadUntil(kMouseOff), kMouseOff);

  const std::string again = SuspendAndResume(child, false);
  EXPECT_NE(again.find("\x1b[?2004h"), std::string::npos) << testing::PrintToString(again);
  EXPECT_EQ(again.find("\x1b[?1000h"), std::string::npos) << testing::PrintToString(again);

  child.Type("m");
  EXPECT_EQ(ReportAfterResizes(child), "key 109 0");
  EXPECT_EQ(child.ReadUntil(kMouseOn), kMouseOn);
  child.Type("lq");
  EXPECT_EQ(child.Report(), "key 108 0");
  EXPECT_EQ(child.Report(), "key 113 0");
  const std::string end = child.ReadUntil(kTeardownEnd);
  EXPECT_NE(end.find(kMouseOff), std::string::npos) << testing::PrintToString(end);
  EXPECT_EQ(end.find("\x1b[?1000h"), std::string::npos) << testing::PrintToString(end);
  child.Type(std::string(kDeviceAttributes));
  const int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ExpectShellModes(child);
}

// The start-up's answer is still due when the program ends, by a signal or
// by its own choice: the teardown reads it and its own answer after it.
TEST(TerminalBackend, SignalWhileTheStartUpQueryWaitsLeavesNoAnswerForTheShell) {
  struct Case {
    const char* what;
    int signal;  // 0: 'q' ends it
  };
  const Case cases[] = {{"SIGTERM", SIGTERM}, {"quit", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PtyChild child(ReportingProgram);
    // Once the query is out, its answer is due: the program notes that
    // before it writes the query.
    child.ReadUntil(terminal::kKeyboardQuery);
    if (c.signal != 0) {
      kill(child.pid(), c.signal);
    } else {
      child.ReadUntil("READY");
      EXPECT_EQ(child.Report(), "mouse yes");
      child.Type("q");
      EXPECT_EQ(child.Report(), "key 113 0");
    }
    // The start-up's answer arrives as the program ends, the teardown's
    // once its request is out.
    child.Type(std::string(kDeviceAttributes));
    child.ReadUntil(kTeardownEnd);
    child.Type(std::string(kDeviceAttributes));
    const int status = child.Wait();
    if (c.signal != 0) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    ExpectShellModes(child);
  }
}

// A terminal that answers long after the start, once keys have been read and
// the screen resized: the answers are read as answers, never as keys, and
// the keyboard protocol is pushed once its answer comes.
TEST(TerminalBackend, AnswersThatComeLateAreStillRead) {
  PtyChild child(ReportingProgram);
  child.ReadUntil(terminal::kKeyboardQuery);
  child.ReadUntil("READY");
  EXPECT_EQ(child.Report(), "mouse yes");
  child.Resize(30, 90);
  EXPECT_EQ(child.Report(), "resize");
  child.Type("a");
  EXPECT_EQ(child.Report(), "key 97 0");
  child.Type("\x1b[?0u" + std::string(kDeviceAttributes));
  child.ReadUntil("\x1b[>31u");
  child.Type("\x1b[104u");  // h as the protocol reports it
  EXPECT_EQ(child.Report(), "key 104 0");
  child.Type("q");
  EXPECT_EQ(child.Report(), "key 113 0");
  ExpectRestored(child, true);
  const int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ExpectShellModes(child);
}

// The SIGCONT that comes with a hang-up is held back until it is pending
// and then let through before the program reads again, so that the
// program learns of the hang-up from that resume, not from a read.
void HoldBackTheHangUpsResume() {
  sigset_t cont;
  sigemptyset(&cont);
  sigaddset(&cont, SIGCONT);
  pthread_sigmask(SIG_BLOCK, &cont, nullptr);
}
void LetThroughTheHangUpsResume() {
  sigset_t cont, pending;
  sigemptyset(&cont);
  sigaddset(&cont, SIGCONT);
  for (int waited = 0;
       sigpending(&pending) == 0 && !sigismember(&pending, SIGCONT) && waited < 10'000; waited += 5)
    poll(nullptr, 0, 5);
  pthread_sigmask(SIG_UNBLOCK, &cont, nullptr);
}

TEST(TerminalBackend, HangUpEndsTheProgramAtOnceEvenWhereSigHupIsIgnored) {
  const struct {
    const char* what;
    bool ignored;
    bool resume_first;  // the hang-up's SIGCONT is noted before a read sees it
  } cases[] = {
      {"SIGHUP handled", false, false},
      {"SIGHUP ignored (nohup)", true, false},
      {"SIGHUP ignored, the hang-up's SIGCONT noted first", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PtyChild child([&c](int report_fd) {
      if (c.ignored) signal(SIGHUP, SIG_IGN);
      if (!c.resume_first) return ReportingProgram(report_fd);
      HoldBackTheHangUpsResume();
      return ReportingProgramWith(LetThroughTheHangUpsResume, report_fd);
    });
    StartUp(child, false);
    child.CloseMaster();  // the terminal window closed
    const int status = child.Wait();
    if (c.ignored) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGHUP) << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << status;
    }
  }
}

}  // namespace

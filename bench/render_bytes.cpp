// Bytes sent to the terminal for the program's own frames, beside the bytes
// ncursesw sends for the same frames, in the same run.
//
// The frames come from the real shell and menu engine on the headless back
// end: each scenario runs the program until its input script is exhausted
// and takes the frame it last presented. Each transition is measured from
// the frame before it, as a terminal would see it.
#include <curses.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/cp437.h"
#include "tests/support/headless/headless_backend.h"
#include "files/printer.h"
#include "files/record_file.h"
#include "terminal/renderer.h"
#include "darodu/shell.h"

namespace {

using console::CellGrid;
using console::HeadlessBackend;
using namespace std::chrono_literals;

using Script = std::function<void(HeadlessBackend&)>;

// Runs the program in a fresh directory with the given script and returns
// the last frame it presented.
CellGrid FrameAfter(const Script& script) {
  char pattern[] = "/tmp/darodu-bench-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  {
    std::string config(5, ' ');
    for (std::string line : {"ACME LAWN AND GARDEN", "12 MAIN STREET", "SPRINGFIELD", "555-0100"}) {
      line.resize(30, ' ');
      config += line;
    }
    std::FILE* f = std::fopen((dir + "/CFG.DAT").c_str(), "wb");
    std::fwrite(config.data(), 1, config.size(), f);
    std::fclose(f);
  }
  auto backend = std::make_unique<HeadlessBackend>();
  HeadlessBackend& headless = *backend;
  script(headless);
  CellGrid frame;
  {
    console::Console con(std::move(backend), "");
    console::RecordFiles files(dir);
    console::Printer printer(dir + "/forms.txt", dir);
    darodu::Shell shell(con, files, printer, "PAT EXAMPLE");
    try {
      shell.Run();
    } catch (const console::ScriptExhausted&) {
    }
    frame = headless.screen();
  }
  std::filesystem::remove_all(dir);
  return frame;
}

// The colours both sides draw with: the terminal's theme colours, the
// nearest of the 256-colour palette, or the PC's own in 24 bits. ncursesw
// takes the last from a direct-colour entry, where a colour number is the
// colour itself.
struct Depth {
  const char* name;
  console::ColourDepth depth;
  const char* term;
  int (*colour)(int pc);
};

// ncursesw drawing the same frames into a memory stream.
class CursesReference {
 public:
  explicit CursesReference(const Depth& depth) {
    setenv("LINES", "25", 1);
    setenv("COLUMNS", "80", 1);
    // ncurses writes through the stream's descriptor, so the stream must be
    // a real file.
    out_ = std::tmpfile();
    in_ = std::fopen("/dev/null", "r");
    screen_ = newterm(depth.term, out_, in_);
    if (screen_ == nullptr) return;  // no such terminfo entry
    set_term(screen_);
    start_color();
    for (int bg = 0; bg < 8; ++bg) {
      for (int fg = 0; fg < 16; ++fg) init_extended_pair(Pair(bg * 16 + fg), depth.colour(fg), depth.colour(bg));
    }
    curs_set(0);
    leaveok(stdscr, TRUE);
    scrollok(stdscr, FALSE);
    Flush();
  }
  ~CursesReference() {
    if (screen_ != nullptr) {
      endwin();
      delscreen(screen_);
    }
    std::fclose(out_);
    std::fclose(in_);
  }
  bool known() const { return screen_ != nullptr; }
  // Bytes ncursesw sends to bring the terminal to this frame.
  std::size_t Draw(const CellGrid& grid) {
    const std::size_t before = Flush();
    for (int r = 1; r <= grid.rows(); ++r) {
      for (int c = 1; c <= grid.columns(); ++c) {
        const console::Cell cell = grid.at(r, c);
        wchar_t glyph[2] = {static_cast<wchar_t>(console::Cp437ToUnicode(cell.ch)), 0};
        cchar_t cc;
        int pair = Pair(cell.attr & 0x7F);
        setcchar(&cc, glyph, 0, 0, &pair);
        mvadd_wch(r - 1, c - 1, &cc);
      }
    }
    refresh();
    return Flush() - before;
  }

 private:
  static int Pair(int attr) { return attr + 1; }
  std::size_t Flush() {
    std::fflush(out_);
    struct stat st {};
    fstat(fileno(out_), &st);
    return static_cast<std::size_t>(st.st_size);
  }
  std::FILE* out_ = nullptr;
  std::FILE* in_ = nullptr;
  SCREEN* screen_ = nullptr;
};

int ThemeColour(int pc) { return console::AnsiColour(pc) + (pc & 8); }
int PaletteColour(int pc) { return console::Nearest256(pc); }
int PcColour(int pc) { return static_cast<int>(console::PcRgb(pc)); }


struct Step {
  const char* name;
  Script script;
};

}  // namespace

int main() {
  std::setlocale(LC_ALL, "C.UTF-8");
  // Each script extends the one before it.
  const Script title = [](HeadlessBackend&) {};
  const Script main_screen = [](HeadlessBackend& b) { b.Type("\r"); };
  const Script bar_open = [=](HeadlessBackend& b) {
    main_screen(b);
    b.Push(console::AltEvent{true}, 100ms);
  };
  const Script bar_right = [=](HeadlessBackend& b) {
    bar_open(b);
    b.Extended(77, 100ms);
  };
  const Script drop_down = [=](HeadlessBackend& b) {  // a press on QUIT
    main_screen(b);
    b.Mouse(74, 1, 1, 100ms);
  };
  const Script item_highlight = [=](HeadlessBackend& b) {  // dragged onto its item
    drop_down(b);
    b.Mouse(74, 3, 1, 100ms);
  };
  const Script closed = [=](HeadlessBackend& b) {  // Esc
    item_highlight(b);
    b.Type("\x1b", 100ms);
  };
  const std::vector<Step> steps = {
      {"title screen", title},
      {"main screen", main_screen},
      {"menu bar opened (title highlighted)", bar_open},
      {"bar highlight moved one title", bar_right},
      {"drop-down opened (from main screen)", drop_down},
      {"item highlight moved", item_highlight},
      {"drop-down closed", closed},
  };

  std::vector<CellGrid> frames;
  for (const Step& step : steps) frames.push_back(FrameAfter(step.script));

  const Depth depths[] = {
      {"16 theme colours", console::ColourDepth::kTheme, "xterm-256color", ThemeColour},
      {"256-colour palette", console::ColourDepth::k256, "xterm-256color", PaletteColour},
      {"24-bit PC colours", console::ColourDepth::kPc, "xterm-direct", PcColour},
  };
  bool within = true;
  for (const Depth& depth : depths) {
    std::printf("%-40s %10s %10s\n", depth.name, "darodu", "ncursesw");
    console::TerminalCaps caps{16, 25, 80};
    caps.depth = depth.depth;
    console::Renderer ours(caps);
    CursesReference reference(depth);
    if (!reference.known()) {
      std::printf("  (no terminfo entry %s: install ncurses-term)\n", depth.term);
      continue;
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
      // The drop-down scenario starts again from the main screen.
      if (i == 4) {
        ours.Render(console::Frame{frames[1], std::nullopt});
        reference.Draw(frames[1]);
      }
      const std::size_t mine = ours.Render(console::Frame{frames[i], std::nullopt}).size();
      const std::size_t theirs = reference.Draw(frames[i]);
      within = within && mine <= theirs;
      std::printf("  %-38s %10zu %10zu\n", steps[i].name, mine, theirs);
    }
  }
  std::printf("%s\n", within ? "target met: no frame takes more bytes than ncursesw"
                             : "TARGET MISSED: a frame takes more bytes than ncursesw");
  return 0;
}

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

#include <algorithm>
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
#include "darodu/shell.h"
#include "files/printer.h"
#include "files/record_file.h"
#include "terminal/renderer.h"
#include "tests/support/headless/headless_backend.h"

namespace {

using backend::CellGrid;
using headless::HeadlessBackend;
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
    files::RecordFiles files(dir);
    files::Printer printer(dir + "/forms.txt", dir);
    darodu::Shell shell(con, files, printer, "PAT EXAMPLE");
    try {
      shell.Run();
    } catch (const headless::ScriptExhausted&) {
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
  terminal::ColourDepth depth;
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
      for (int fg = 0; fg < 16; ++fg)
        init_extended_pair(Pair(bg * 16 + fg), depth.colour(fg), depth.colour(bg));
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
        const backend::Cell cell = grid.at(r, c);
        wchar_t glyph[2] = {static_cast<wchar_t>(base::Cp437ToUnicode(cell.ch)), 0};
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

int ThemeColour(int pc) { return terminal::AnsiColour(pc) + (pc & 8); }
int PaletteColour(int pc) { return terminal::Nearest256(pc); }
int PcColour(int pc) { return static_cast<int>(terminal::PcRgb(pc)); }

struct Step {
  const char* file;  // its name as a frame file
  const char* name;
  Script script;
  int from;  // the step whose frame the terminal shows before; -1: the one before
};

// Writes a frame as 25 rows of 80 (code, attribute) byte pairs, for the
// ncursesw program of the latency benchmark.
void WriteFrame(const std::string& path, const CellGrid& grid) {
  std::string bytes;
  for (int r = 1; r <= grid.rows(); ++r) {
    for (int c = 1; c <= grid.columns(); ++c) {
      bytes += static_cast<char>(grid.at(r, c).ch);
      bytes += static_cast<char>(grid.at(r, c).attr);
    }
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

}  // namespace

// bench_render_bytes [DIR]: prints the bytes of every frame beside
// ncursesw's, at each colour depth; with DIR, also writes each frame there
// as NAME.frame.
int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C.UTF-8");
  const std::string frames_dir = argc > 1 ? argv[1] : "";
  // Each script extends the one before it.
  const Script title = [](HeadlessBackend&) {};
  const Script main_screen = [](HeadlessBackend& b) { b.Type("\r"); };
  const Script bar_open = [=](HeadlessBackend& b) {
    main_screen(b);
    b.Push(backend::AltEvent{true}, 100ms);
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
  // From the keyboard: the first drop-down, then Right and Left along the bar.
  const Script key_drop_down = [=](HeadlessBackend& b) {
    bar_open(b);
    b.Type("\r", 100ms);
  };
  const Script key_right = [=](HeadlessBackend& b) {
    key_drop_down(b);
    b.Extended(77, 100ms);
  };
  const Script key_left = [=](HeadlessBackend& b) {
    key_right(b);
    b.Extended(75, 100ms);
  };
  // With the mouse: pressed on Add.a.Client, dragged along the bar onto
  // Remove.a.Client, then down onto its item.
  const Script drag_first = [=](HeadlessBackend& b) {
    main_screen(b);
    b.Mouse(8, 1, 1, 100ms);
  };
  const Script drag_along = [=](HeadlessBackend& b) {
    drag_first(b);
    b.Mouse(24, 1, 1, 100ms);
  };
  const Script drag_down = [=](HeadlessBackend& b) {
    drag_along(b);
    b.Mouse(24, 3, 1, 100ms);
  };
  const Script drag_back = [=](HeadlessBackend& b) {
    drag_down(b);
    b.Mouse(24, 1, 1, 100ms);
  };
  const std::vector<Step> steps = {
      {"title", "title screen", title, -1},
      {"main", "main screen", main_screen, -1},
      {"bar1", "menu bar opened (title highlighted)", bar_open, -1},
      {"bar2", "bar highlight moved one title", bar_right, -1},
      {"quit_menu", "drop-down opened (from main screen)", drop_down, 1},
      {"quit_item", "item highlight moved", item_highlight, -1},
      {"closed", "drop-down closed", closed, -1},
      {"menu1", "drop-down opened from the bar (Enter)", key_drop_down, 2},
      {"menu2", "Right with a drop-down open", key_right, -1},
      {"menu1_again", "Left with a drop-down open", key_left, -1},
      {"drag1", "pressed on a title (drop-down opened)", drag_first, 1},
      {"drag2", "dragged along the bar to the next title", drag_along, -1},
      {"drag2_item", "dragged down onto the item", drag_down, -1},
      {"drag2_back", "dragged back up onto the title", drag_back, -1},
  };

  std::vector<CellGrid> frames;
  for (const Step& step : steps) {
    frames.push_back(FrameAfter(step.script));
    if (!frames_dir.empty()) WriteFrame(frames_dir + "/" + step.file + ".frame", frames.back());
  }

  const Depth depths[] = {
      {"16 theme colours", terminal::ColourDepth::kTheme, "xterm-256color", ThemeColour},
      {"256-colour palette", terminal::ColourDepth::k256, "xterm-256color", PaletteColour},
      {"24-bit PC colours", terminal::ColourDepth::kPc, "xterm-direct", PcColour},
  };
  bool within = true;
  for (const Depth& depth : depths) {
    std::printf("%-44s %8s %8s %6s\n", depth.name, "darodu", "ncursesw", "ratio");
    terminal::TerminalCaps caps;
    caps.depth = depth.depth;
    terminal::Renderer ours(caps);
    CursesReference reference(depth);
    if (!reference.known()) {
      std::printf("  (no terminfo entry %s: install ncurses-term)\n", depth.term);
      continue;
    }
    std::size_t total_mine = 0, total_theirs = 0;
    double worst = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (steps[i].from >= 0) {
        const CellGrid& before = frames[static_cast<std::size_t>(steps[i].from)];
        ours.Render(backend::Frame{before, std::nullopt});
        reference.Draw(before);
      }
      const std::size_t mine = ours.Render(backend::Frame{frames[i], std::nullopt}).size();
      const std::size_t theirs = reference.Draw(frames[i]);
      within = within && mine <= theirs;
      total_mine += mine;
      total_theirs += theirs;
      worst = std::max(worst, static_cast<double>(mine) / static_cast<double>(theirs));
      std::printf("  %-42s %8zu %8zu %6.2f  target <= 1.00 %s\n", steps[i].name, mine, theirs,
                  static_cast<double>(mine) / static_cast<double>(theirs),
                  mine <= theirs ? "met" : "MISSED");
    }
    std::printf("  %-42s %8zu %8zu %6.2f  worst frame %.2f\n", "all frames", total_mine,
                total_theirs, static_cast<double>(total_mine) / static_cast<double>(total_theirs),
                worst);
  }
  std::printf("%s\n", within ? "target met: no frame takes more bytes than ncursesw"
                             : "TARGET MISSED: a frame takes more bytes than ncursesw");
  return within ? 0 : 1;
}

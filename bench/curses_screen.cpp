// The ncursesw program that the latency benchmark measures darodu against:
// it shows the frames darodu draws (as bench_render_bytes writes them out)
// and reacts to the same keys. It starts on one frame and, for each key or
// mouse report it reads, draws the frame bound to it, writing only the
// cells that change, as a program drawing its own menus would, and leaves
// the rest to ncursesw's refresh.
//
//   bench_curses_screen START.frame [right=F.frame] [left=F.frame] [rowN=F.frame]...
//
// right and left: the arrow keys (ESC [ C, ESC [ D); rowN: an SGR mouse
// report with a button held (ESC [ < b ; x ; N M) in row N. q ends it.
// Colours as darodu draws them in a 256-colour terminal.
#include <curses.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/cp437.h"
#include "terminal/renderer.h"

namespace {

constexpr int kRows = 25;
constexpr int kCols = 80;

// 25 rows of 80 (code, attribute) byte pairs.
using FrameBytes = std::vector<unsigned char>;

FrameBytes Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  FrameBytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() != static_cast<std::size_t>(kRows * kCols * 2)) {
    std::fprintf(stderr, "bench_curses_screen: %s is not a 25 x 80 frame\n", path.c_str());
    std::exit(2);
  }
  return bytes;
}

int Pair(int attr) { return (attr & 0x7F) + 1; }

void PutCell(const FrameBytes& frame, int r, int c) {
  const std::size_t at = static_cast<std::size_t>((r * kCols + c) * 2);
  wchar_t glyph[2] = {static_cast<wchar_t>(base::Cp437ToUnicode(frame[at])), 0};
  int pair = Pair(frame[at + 1]);
  cchar_t cell;
  setcchar(&cell, glyph, 0, 0, &pair);
  mvadd_wch(r, c, &cell);
}

// Draws the cells of next that differ from shown, then refreshes.
void Show(FrameBytes& shown, const FrameBytes& next) {
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      const std::size_t at = static_cast<std::size_t>((r * kCols + c) * 2);
      if (shown[at] != next[at] || shown[at + 1] != next[at + 1]) PutCell(next, r, c);
    }
  }
  refresh();
  shown = next;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_curses_screen START.frame [right=F] [left=F] [rowN=F]...\n");
    return 2;
  }
  std::setlocale(LC_ALL, "C.UTF-8");
  std::map<std::string, FrameBytes> bound;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::size_t eq = arg.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "bench_curses_screen: %s is not KEY=FRAME\n", argv[i]);
      return 2;
    }
    bound[arg.substr(0, eq)] = Load(arg.substr(eq + 1));
  }
  const FrameBytes start = Load(argv[1]);

  initscr();
  raw();
  noecho();
  keypad(stdscr, FALSE);
  curs_set(0);
  leaveok(stdscr, TRUE);
  scrollok(stdscr, FALSE);
  start_color();
  for (int bg = 0; bg < 8; ++bg) {
    for (int fg = 0; fg < 16; ++fg)
      init_extended_pair(Pair(bg * 16 + fg), terminal::Nearest256(fg), terminal::Nearest256(bg));
  }
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) PutCell(start, r, c);
  refresh();
  FrameBytes shown = start;

  auto show = [&](const std::string& key) {
    if (const auto it = bound.find(key); it != bound.end()) Show(shown, it->second);
  };
  for (;;) {
    int c = getch();
    if (c == ERR || c == 'q') break;
    if (c != 27 || getch() != '[') continue;
    c = getch();
    if (c == 'C') show("right");
    if (c == 'D') show("left");
    if (c != '<') continue;
    std::string report;
    while ((c = getch()) != ERR && c != 'M' && c != 'm') report += static_cast<char>(c);
    const std::size_t last = report.rfind(';');
    if (c == 'M' && last != std::string::npos) show("row" + report.substr(last + 1));
  }
  endwin();
  return 0;
}

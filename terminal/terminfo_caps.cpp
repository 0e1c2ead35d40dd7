// The terminfo look-up, alone in its file: <term.h> defines macros named
// after every capability (lines, columns, bell, ...).
#include "terminal/terminal_session.h"

#include <curses.h>
#include <term.h>

namespace console::terminal {

namespace {

bool HasString(const char* name) {
  const char* value = tigetstr(name);
  return value != nullptr && value != reinterpret_cast<const char*>(-1);
}

}  // namespace

TerminalCaps CapsFromTerminfo(const std::string& term, const std::string& colorterm, int rows,
                              int cols, ColourChoice choice) {
  TerminalCaps caps;
  caps.rows = rows;
  caps.cols = cols;
  caps.colours = 8;
  caps.bce = caps.ech = caps.scroll_region = false;
  bool direct = colorterm == "truecolor" || colorterm == "24bit";
  bool palette = false;
  int error = 0;
  // Pre-existing cur_term (none in this program) is kept: a second setupterm
  // would replace it.
  TERMINAL* const before = cur_term;
  if (!term.empty() && setupterm(term.c_str(), -1, &error) == OK) {
    const int colours = tigetnum("colors");
    caps.colours = colours >= 16 ? 16 : 8;
    palette = colours >= 256;
    caps.bce = tigetflag("bce") > 0;
    caps.ech = HasString("ech");
    caps.scroll_region = HasString("csr");
    // "RGB" is a flag in most entries, a number or a string in a few.
    direct = direct || tigetflag("RGB") > 0 || tigetflag("Tc") > 0 || tigetnum("RGB") > 0 ||
             HasString("RGB");
    del_curterm(set_curterm(before));
  }
  if (colorterm == "truecolor" || colorterm == "24bit") caps.colours = 16;
  switch (choice) {
    case ColourChoice::kAuto:
      caps.depth = direct ? ColourDepth::kPc : palette ? ColourDepth::k256 : ColourDepth::kTheme;
      break;
    case ColourChoice::kPc: caps.depth = ColourDepth::kPc; break;
    case ColourChoice::k256: caps.depth = ColourDepth::k256; break;
    case ColourChoice::k16: caps.colours = 16; break;
    case ColourChoice::kTheme: break;
  }
  return caps;
}

}  // namespace console::terminal

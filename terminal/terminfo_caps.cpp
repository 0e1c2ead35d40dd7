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
                              int cols) {
  TerminalCaps caps;
  caps.rows = rows;
  caps.cols = cols;
  caps.colours = 8;
  caps.bce = caps.ech = caps.scroll_region = false;
  int error = 0;
  // Pre-existing cur_term (none in this program) is kept: a second setupterm
  // would replace it.
  TERMINAL* const before = cur_term;
  if (!term.empty() && setupterm(term.c_str(), -1, &error) == OK) {
    caps.colours = tigetnum("colors") >= 16 ? 16 : 8;
    caps.bce = tigetflag("bce") > 0;
    caps.ech = HasString("ech");
    caps.scroll_region = HasString("csr");
    del_curterm(set_curterm(before));
  }
  if (colorterm == "truecolor" || colorterm == "24bit") caps.colours = 16;
  return caps;
}

}  // namespace console::terminal

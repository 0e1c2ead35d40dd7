// The terminfo look-up, alone in its file: <term.h> defines macros named
// after every capability (lines, columns, bell, ...).
#include "terminal/terminfo_caps.h"

#include <algorithm>
#include <string_view>

#include <curses.h>
#include <term.h>

namespace terminal {

using base::ColourChoice;

namespace {

bool HasString(const char* name) {
  const char* value = tigetstr(name);
  return value != nullptr && value != reinterpret_cast<const char*>(-1);
}

// The first xterm that takes 24-bit colours as they are.
constexpr int kXtermDirectColour = 331;

// 379 for "XTerm(379)"; 0 for anything else.
int XtermPatch(const std::string& version) {
  constexpr std::string_view kPrefix = "XTerm(";
  if (version.rfind(kPrefix, 0) != 0) return 0;
  int patch = 0;
  for (std::size_t i = kPrefix.size(); i < version.size() && version[i] >= '0' && version[i] <= '9'; ++i) {
    patch = std::min(patch * 10 + (version[i] - '0'), 1'000'000);
  }
  return patch;
}

}  // namespace

bool MovesCursor(const std::string& term) {
  // "unknown" is what a system sets when it cannot tell: its entry is of the
  // generic kind that setupterm refuses as if there were no entry at all.
  if (term.empty() || term == "dumb" || term == "unknown") return false;
  TERMINAL* const before = cur_term;
  int error = 0;
  // Refused with 1: a hardcopy terminal. With 0: no entry here (see the
  // header), or another generic one.
  if (setupterm(term.c_str(), -1, &error) != OK) return error != 1;
  const bool moves = HasString("cup");
  del_curterm(set_curterm(before));
  return moves;
}

TerminfoModes ModesFromTerminfo(const std::string& term) {
  TerminfoModes modes;
  TERMINAL* const before = cur_term;
  int error = 0;
  if (term.empty() || setupterm(term.c_str(), -1, &error) != OK) return modes;
  if (HasString("Ss") && HasString("Se")) {
    const std::string reset = tigetstr("Se");
    // Bytes to send as they are: no padding, nothing that grows unbounded.
    if (reset.size() <= 16 && reset.find("$<") == std::string::npos) modes.cursor_reset = reset;
  }
  modes.xterm_meta = HasString("smm") && std::string_view(tigetstr("smm")) == "\x1b[?1034h";
  del_curterm(set_curterm(before));
  return modes;
}

TerminalCaps CapsFromTerminfo(const std::string& term, const std::string& colorterm, int rows,
                              int cols, ColourChoice choice, const std::string& xterm_version) {
  TerminalCaps caps;
  caps.rows = rows;
  caps.cols = cols;
  caps.colours = 8;
  caps.bce = caps.ech = caps.scroll_region = caps.ich = caps.dch = false;
  bool direct = colorterm == "truecolor" || colorterm == "24bit" ||
                (term.rfind("xterm", 0) == 0 && XtermPatch(xterm_version) >= kXtermDirectColour);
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
    caps.ich = HasString("ich");
    caps.dch = HasString("dch");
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

}  // namespace terminal

// The capabilities of a terminal as its terminfo entry gives them.
#pragma once

#include <optional>
#include <string>

#include "base/settings.h"
#include "terminal/charset.h"
#include "terminal/renderer.h"

namespace terminal {

// What the program asks of a terminfo entry, read from it once: setupterm
// parses the whole entry anew on every call, which cost a tenth of the
// instructions to the title screen each time.
struct TerminfoEntry {
  std::string term;
  // Whether setupterm took the entry; otherwise its error: 1, a hardcopy
  // terminal; 0, no entry here, or a generic one.
  bool found = false;
  int error = 0;
  bool cup = false;
  int colors = -1;
  bool bce = false, ech = false, csr = false, ich = false, dch = false;
  bool rgb = false;                      // "RGB" as a flag, number or string, or "Tc"
  std::string cursor_set, cursor_reset;  // "Ss", "Se"; empty where absent
  std::string meta_mode;                 // "smm"
  std::string paste_on;                  // "BE"
  std::string mouse_prefix;              // "kmous": how a mouse report begins
  // The line-drawing set: "enacs", "smacs", "rmacs", "acsc".
  std::string line_enable, line_on, line_off, acsc;
};
// Nothing is read for an empty TERM.
TerminfoEntry ReadTerminfo(const std::string& term);

// Whether a terminal of this TERM can move its cursor (terminfo "cup"):
// never an empty TERM, "dumb" or "unknown". A TERM this machine has no
// entry for is taken as able to (an entry missing on a server reached by
// ssh): what the program sends is what every VT-style terminal knows.
bool MovesCursor(const TerminfoEntry& entry);

// Whether a terminal of this TERM reports the mouse, going by its name
// alone (xterm and the terminals that follow it, tmux, screen); never
// "linux" or "dumb". For a TERM without a terminfo entry here.
bool TermReportsMouse(std::string_view term);

// What a terminfo entry says of the modes the session may change beyond
// the ones every terminal it draws in knows.
struct TerminfoModes {
  // "Se", where the entry also sets shapes ("Ss"): the bytes that give the
  // cursor its default shape back. Empty: the entry cannot change the shape.
  std::string cursor_reset;
  // Whether the entry has xterm's 8-bit meta key mode ("smm" is
  // "\x1b[?1034h"): a terminal of xterm's kind, which knows mode 1036 too.
  bool xterm_meta = false;
  // Whether the entry turns bracketed paste on ("BE" is "\x1b[?2004h"), or
  // is of xterm's kind, which has had it longer than entries have said so.
  bool bracketed_paste = false;
  // Whether the terminal reports the mouse: the entry says how a report
  // begins ("kmous"), or, for a terminal this machine has no entry for, its
  // name is of a family that does (TermReportsMouse). Never the Linux
  // console's, whose reports come through gpm.
  bool mouse = false;
  // The line-drawing set ("smacs", "rmacs", "acsc", "enacs"), where the
  // entry has one that is sent as it is (no padding) and is no colour
  // sequence, which every colour change would undo.
  std::optional<LineDrawing> line_drawing;
};
// An unknown entry says nothing: an empty reset, no meta key mode, and the
// line-drawing set of every VT-style terminal.
TerminfoModes ModesFromTerminfo(const TerminfoEntry& entry);

// Colours and erase, ECH, ICH, DCH and scroll-region support from the
// terminfo entry of term, with rows and cols as given. An unknown entry gives
// 8 colours and none of the optional capabilities. The colour depth, unless
// choice names one: the PC's colours in 24 bits where COLORTERM is "truecolor" or "24bit"
// or the entry has "RGB" or "Tc" or the terminal is xterm itself (TERM
// xterm*, xterm_version "XTerm(331)" or later, whose plain "xterm" entry
// has 8 colours), the 256-colour palette where the entry has 256 colours,
// else the theme colours (16, or 8 where the entry has fewer; the 24-bit
// promise makes them 16). "16" asks for 16 theme colours, "bw" for none.
TerminalCaps CapsFromTerminfo(const TerminfoEntry& entry, const std::string& colorterm, int rows,
                              int cols, base::ColourChoice choice = base::ColourChoice::kAuto,
                              const std::string& xterm_version = "");

}  // namespace terminal

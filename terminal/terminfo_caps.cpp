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

// One look-up: each searches the entry's names one by one.
std::string StringOf(const char* name) {
  const char* value = tigetstr(name);
  return value != nullptr && value != reinterpret_cast<const char*>(-1) ? value : "";
}

// The entry's line-drawing set, where it has one that can be used.
std::optional<LineDrawing> LineDrawingOf(const TerminfoEntry& entry) {
  LineDrawing set{entry.line_enable, entry.line_on, entry.line_off, entry.acsc};
  if (set.on.empty() || set.off.empty() || set.acsc.empty()) return std::nullopt;
  for (const std::string* bytes : {&set.enable, &set.on, &set.off}) {
    if (bytes->size() > 16 || bytes->find("$<") != std::string::npos) return std::nullopt;
    if (bytes->starts_with("\x1b[") && bytes->ends_with('m')) return std::nullopt;
  }
  return set;
}

// The first xterm that takes 24-bit colours as they are.
constexpr int kXtermDirectColour = 331;

// 379 for "XTerm(379)"; 0 for anything else.
int XtermPatch(const std::string& version) {
  constexpr std::string_view kPrefix = "XTerm(";
  if (version.rfind(kPrefix, 0) != 0) return 0;
  int patch = 0;
  for (std::size_t i = kPrefix.size(); i < version.size() && version[i] >= '0' && version[i] <= '9';
       ++i) {
    patch = std::min(patch * 10 + (version[i] - '0'), 1'000'000);
  }
  return patch;
}

}  // namespace

TerminfoEntry ReadTerminfo(const std::string& term) {
  TerminfoEntry entry;
  entry.term = term;
  if (term.empty()) return entry;
  // Pre-existing cur_term (none in this program) is kept: setupterm would
  // replace it.
  TERMINAL* const before = cur_term;
  if (setupterm(term.c_str(), -1, &entry.error) != OK) return entry;
  entry.found = true;
  entry.cup = HasString("cup");
  entry.colors = tigetnum("colors");
  entry.bce = tigetflag("bce") > 0;
  entry.ech = HasString("ech");
  entry.csr = HasString("csr");
  entry.ich = HasString("ich");
  entry.dch = HasString("dch");
  // "RGB" is a flag in most entries, a number or a string in a few.
  entry.rgb =
      tigetflag("RGB") > 0 || tigetflag("Tc") > 0 || tigetnum("RGB") > 0 || HasString("RGB");
  entry.cursor_set = StringOf("Ss");
  entry.cursor_reset = StringOf("Se");
  entry.meta_mode = StringOf("smm");
  entry.paste_on = StringOf("BE");
  entry.mouse_prefix = StringOf("kmous");
  entry.line_enable = StringOf("enacs");
  entry.line_on = StringOf("smacs");
  entry.line_off = StringOf("rmacs");
  entry.acsc = StringOf("acsc");
  del_curterm(set_curterm(before));
  return entry;
}

bool MovesCursor(const TerminfoEntry& entry) {
  // "unknown" is what a system sets when it cannot tell: its entry is of the
  // generic kind that setupterm refuses as if there were no entry at all.
  const std::string& term = entry.term;
  if (term.empty() || term == "dumb" || term == "unknown") return false;
  // Refused with 1: a hardcopy terminal. With 0: no entry here (see the
  // header), or another generic one.
  if (!entry.found) return entry.error != 1;
  return entry.cup;
}

bool TermReportsMouse(std::string_view term) {
  static constexpr std::string_view kFamilies[] = {
      "xterm", "tmux",    "screen", "rxvt", "urxvt", "kitty",  "alacritty", "foot",    "wezterm",
      "st-",   "konsole", "gnome",  "vte",  "putty", "mintty", "iterm",     "contour", "ghostty"};
  if (term == "st") return true;
  for (std::string_view family : kFamilies)
    if (term.substr(0, family.size()) == family) return true;
  return false;
}

TerminfoModes ModesFromTerminfo(const TerminfoEntry& entry) {
  TerminfoModes modes;
  if (!entry.cursor_set.empty() && !entry.cursor_reset.empty()) {
    const std::string& reset = entry.cursor_reset;
    // Bytes to send as they are: no padding, nothing that grows unbounded.
    if (reset.size() <= 16 && reset.find("$<") == std::string::npos) modes.cursor_reset = reset;
  }
  modes.xterm_meta = entry.meta_mode == "\x1b[?1034h";
  modes.bracketed_paste = entry.paste_on == "\x1b[?2004h" || modes.xterm_meta;
  modes.line_drawing = entry.found ? LineDrawingOf(entry) : LineDrawing::Dec();
  modes.mouse = entry.found ? !entry.mouse_prefix.empty() && entry.term != "linux"
                            : TermReportsMouse(entry.term);
  return modes;
}

TerminalCaps CapsFromTerminfo(const TerminfoEntry& entry, const std::string& colorterm, int rows,
                              int cols, ColourChoice choice, const std::string& xterm_version) {
  TerminalCaps caps;
  caps.rows = rows;
  caps.cols = cols;
  caps.colours = 8;
  caps.bce = caps.ech = caps.scroll_region = caps.ich = caps.dch = false;
  bool direct =
      colorterm == "truecolor" || colorterm == "24bit" ||
      (entry.term.rfind("xterm", 0) == 0 && XtermPatch(xterm_version) >= kXtermDirectColour);
  bool palette = false;
  if (entry.found) {
    caps.colours = entry.colors >= 16 ? 16 : 8;
    palette = entry.colors >= 256;
    caps.bce = entry.bce;
    caps.ech = entry.ech;
    caps.scroll_region = entry.csr;
    caps.ich = entry.ich;
    caps.dch = entry.dch;
    direct = direct || entry.rgb;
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
    case ColourChoice::kBlackAndWhite: caps.depth = ColourDepth::kBlackAndWhite; break;
  }
  return caps;
}

}  // namespace terminal

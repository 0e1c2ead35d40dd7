// Settings read from the environment once, at start-up, and passed down.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// How the PC's 16 colours reach the terminal (DARODU_COLORS).
enum class ColourChoice {
  kAuto,   // unset: the best the terminal takes, as below
  kPc,     // "pc": the PC's own colours as 24-bit colour
  k256,    // "256": the nearest colours of the 256-colour palette
  k16,     // "16": the terminal's 16 theme colours
  kTheme,  // "theme": the theme colours, as many as the terminal's entry has
  // "bw", or NO_COLOR set and not empty: black and white, bright and
  // reverse video for the highlights.
  kBlackAndWhite,
};

// The character set of printed forms (DARODU_PRINTER_ENCODING).
enum class PrinterEncoding {
  kCp437,  // "cp437": the bytes as stored, as a PC printer takes them
  kUtf8,   // "utf-8": every byte as the UTF-8 of its glyph, as spoolers take text
};

inline constexpr std::chrono::milliseconds kDefaultPrinterTimeout{30'000};
inline constexpr std::chrono::milliseconds kDefaultLockTimeout{5'000};

struct Settings {
  // The developer's name on the title screen's credit line (DARODU_CREDIT).
  std::string credit = "DARODU DEVELOPERS";
  // The printer destination (DARODU_PRINTER); see printer.h.
  std::optional<std::string> printer;
  // The character set forms are sent in, whatever the destination; unset,
  // the printer chooses by destination (see printer.h).
  std::optional<PrinterEncoding> printer_encoding;
  // How long the printer has to take a form before it is "Device timeout"
  // (DARODU_PRINTER_TIMEOUT, in seconds, a fraction allowed).
  std::chrono::milliseconds printer_timeout = kDefaultPrinterTimeout;
  // How long a read or a write waits while another darodu or clientdat
  // holds the data files' lock before it is "Permission denied"
  // (DARODU_LOCK_TIMEOUT, in seconds, a fraction allowed).
  std::chrono::milliseconds lock_timeout = kDefaultLockTimeout;
  // The terminal type (TERM) and whether it promises 24-bit colour
  // (COLORTERM), for the terminal back end.
  std::string term;
  std::string colorterm;
  // What xterm says of itself (XTERM_VERSION, "XTerm(379)"): it takes 24-bit
  // colour whatever its terminfo entry says.
  std::string xterm_version;
  ColourChoice colours = ColourChoice::kAuto;
  // Whether the terminal bell may stand in for the speaker (DARODU_BELL=off:
  // never; the sounds still take their time).
  bool bell = true;
  // The locale's character set (LC_ALL, LC_CTYPE, LANG, the first one set)
  // as the C library names it: "UTF-8", "ISO-8859-1", "KOI8-R", and
  // "ANSI_X3.4-1968" for the C and POSIX locales. A locale whose name says
  // UTF-8, or that is not installed here, is taken from its name: what
  // follows the dot ("de_DE.ISO-8859-15"), ISO-8859-1 for a language alone
  // ("de_DE").
  std::string codeset = "UTF-8";
  // Whether the terminal sends UTF-8: true unless the locale names another
  // character set than UTF-8 or ASCII; then every byte from 80h on is one
  // character of that set (Latin-1 where the C library does not know it).
  bool utf8 = true;
  // A setting that cannot be used, as the message that says so; empty when
  // all are good.
  std::string problem;
};

// The only place that reads the environment.
Settings ReadSettings();

// DARODU_LOCK_TIMEOUT alone, for clientdat, which uses no other setting:
// the wait, or why the value cannot be used.
struct LockTimeout {
  std::chrono::milliseconds wait = kDefaultLockTimeout;
  std::string problem;
};
LockTimeout ReadLockTimeout();

// Whether a character set's name (as Settings::codeset holds it, in any
// spelling: "UTF-8", "utf8") is UTF-8, or the ASCII of the C and POSIX
// locales ("ANSI_X3.4-1968", "ASCII", "US-ASCII").
bool CodesetIsUtf8(std::string_view codeset);
bool CodesetIsAscii(std::string_view codeset);

}  // namespace base

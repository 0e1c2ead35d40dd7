#include "base/settings.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace base {
namespace {

// An unset variable and one set to the empty text both leave the default:
// "DARODU_PRINTER=" on a command line means "no particular printer", not a
// file with an empty name.
std::optional<std::string> Variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  // Copied at once, because a later change to the environment may invalidate the pointer from
  // getenv.
  return std::string(value);
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The name lower-cased, without the '-' and '_' that spellings differ in.
std::string Folded(std::string_view name) {
  std::string folded;
  for (const char c : name)
    if (c != '-' && c != '_')
      folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

// The character set of a locale that is not installed, from its name:
// "de_DE.UTF-8" is UTF-8, "de_DE.ISO-8859-1" and "de_DE" (the C library's
// default for a language alone) ISO-8859-1, "C" and "POSIX" ASCII.
std::string CodesetOfName(const std::string& locale) {
  if (locale == "C" || locale == "POSIX") return "ANSI_X3.4-1968";
  const std::size_t dot = locale.find('.');
  if (dot == std::string::npos) return "ISO-8859-1";
  return locale.substr(dot + 1, locale.find('@', dot) - dot - 1);
}

// The character set of the locale the environment names, as the C library
// reads it, without changing the program's own locale. A name that says
// UTF-8 is taken at its word: loading the locale to be told so took a
// twentieth of the start-up.
std::string LocaleCodeset() {
  std::optional<std::string> name;
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"})
    if ((name = Variable(variable))) break;
  if (name && CodesetIsUtf8(CodesetOfName(*name))) return "UTF-8";
  if (const locale_t locale = newlocale(LC_CTYPE_MASK, "", locale_t{}); locale != locale_t{}) {
    std::string codeset = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
    return codeset;
  }
  return name ? CodesetOfName(*name) : "ANSI_X3.4-1968";
}

// "30", "0.5": seconds, more than 0 and at most a day, to the millisecond.
std::optional<std::chrono::milliseconds> Seconds(const std::string& text) {
  long long whole = 0;
  long long thousandths = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    whole = whole * 10 + (text[i] - '0');
    if (whole > 86'400) return std::nullopt;
  }
  const bool digits_before = i > 0;
  int places = 0;
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      if (places < 3) thousandths = thousandths * 10 + (text[i] - '0'), ++places;
    }
    if (places == 0 && !digits_before) return std::nullopt;
  }
  if (!digits_before && places == 0) return std::nullopt;
  if (i != text.size()) return std::nullopt;
  for (; places < 3; ++places) thousandths *= 10;
  const std::chrono::milliseconds value{whole * 1000 + thousandths};
  if (value <= std::chrono::milliseconds::zero() || value > std::chrono::hours(24))
    return std::nullopt;
  return value;
}

// A variable of seconds: its value, or the default; a value that is not one
// sets problem, if no other problem is set yet.
std::chrono::milliseconds SecondsVariable(const char* name, std::chrono::milliseconds fallback,
                                          std::string& problem) {
  const auto text = Variable(name);
  if (!text) return fallback;
  if (const auto value = Seconds(*text)) return *value;
  if (problem.empty()) {
    problem = std::string(name) + " is \"" + *text +
              "\": it must be a number of seconds, more than 0 and at most 86400";
  }
  return fallback;
}

}  // namespace

LockTimeout ReadLockTimeout() {
  LockTimeout timeout;
  timeout.wait = SecondsVariable("DARODU_LOCK_TIMEOUT", kDefaultLockTimeout, timeout.problem);
  return timeout;
}

Settings ReadSettings() {
  Settings settings;
  if (auto credit = Variable("DARODU_CREDIT")) settings.credit = std::move(*credit);
  settings.printer = Variable("DARODU_PRINTER");
  if (const auto encoding = Variable("DARODU_PRINTER_ENCODING")) {
    const std::string value = Lower(*encoding);
    if (value == "cp437") settings.printer_encoding = PrinterEncoding::kCp437;
    else if (value == "utf-8" || value == "utf8")
      settings.printer_encoding = PrinterEncoding::kUtf8;
    else
      settings.problem =
          "DARODU_PRINTER_ENCODING is \"" + *encoding + "\": it must be cp437 or utf-8";
  }
  settings.printer_timeout =
      SecondsVariable("DARODU_PRINTER_TIMEOUT", kDefaultPrinterTimeout, settings.problem);
  settings.lock_timeout =
      SecondsVariable("DARODU_LOCK_TIMEOUT", kDefaultLockTimeout, settings.problem);
  settings.term = Variable("TERM").value_or("");
  settings.colorterm = Variable("COLORTERM").value_or("");
  settings.xterm_version = Variable("XTERM_VERSION").value_or("");
  if (const auto colours = Variable("DARODU_COLORS")) {
    const std::string value = Lower(*colours);
    if (value == "pc") settings.colours = ColourChoice::kPc;
    else if (value == "256") settings.colours = ColourChoice::k256;
    else if (value == "16") settings.colours = ColourChoice::k16;
    else if (value == "theme") settings.colours = ColourChoice::kTheme;
    else if (value == "bw") settings.colours = ColourChoice::kBlackAndWhite;
    else
      settings.problem =
          "DARODU_COLORS is \"" + *colours + "\": it must be pc, 256, 16, theme or bw";
  } else if (Variable("NO_COLOR")) {
    // no-color.org: set and not empty asks for no colour; the program's own
    // setting, given, has the last word.
    settings.colours = ColourChoice::kBlackAndWhite;
  }
  if (const auto bell = Variable("DARODU_BELL")) {
    const std::string value = Lower(*bell);
    if (value == "off") settings.bell = false;
    else if (value != "on" && settings.problem.empty())
      settings.problem = "DARODU_BELL is \"" + *bell + "\": it must be on or off";
  }
  settings.codeset = LocaleCodeset();
  // The C and POSIX locales say nothing of the terminal, which then is
  // taken to send UTF-8 as nearly every terminal does.
  settings.utf8 = CodesetIsUtf8(settings.codeset) || CodesetIsAscii(settings.codeset);
  return settings;
}

bool CodesetIsUtf8(std::string_view codeset) { return Folded(codeset) == "utf8"; }

bool CodesetIsAscii(std::string_view codeset) {
  const std::string name = Folded(codeset);
  return name == "ansix3.41968" || name == "ascii" || name == "usascii";
}

}  // namespace base

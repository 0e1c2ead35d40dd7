// Settings from the environment. Each test runs in a process of its own
// under CTest, so changing the environment here touches no other test.
#include "base/settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace base {
namespace {

// Setting variables to an empty string and unsetting them are two different states. The second
// half gives two variables the empty value and removes the other three, and every one of them has
// to come back as if it had not been given.
TEST(ReadSettings, TakesEachVariableAndDefaultsWhenUnsetOrEmpty) {
  ::setenv("DARODU_CREDIT", "A. N. OTHER", 1);
  ::setenv("DARODU_PRINTER", "|lp -d office", 1);
  ::setenv("TERM", "xterm-256color", 1);
  ::setenv("COLORTERM", "truecolor", 1);
  ::setenv("XTERM_VERSION", "XTerm(379)", 1);
  Settings settings = ReadSettings();
  EXPECT_EQ(settings.credit, "A. N. OTHER");
  EXPECT_EQ(settings.printer, "|lp -d office");
  EXPECT_EQ(settings.term, "xterm-256color");
  EXPECT_EQ(settings.colorterm, "truecolor");
  EXPECT_EQ(settings.xterm_version, "XTerm(379)");

  ::setenv("DARODU_CREDIT", "", 1);
  ::setenv("DARODU_PRINTER", "", 1);
  ::unsetenv("TERM");
  ::unsetenv("COLORTERM");
  ::unsetenv("XTERM_VERSION");
  settings = ReadSettings();
  // Comparing with a default-constructed Settings keeps the default credit text in one place, so
  // rewording it does not break this test.
  EXPECT_EQ(settings.credit, Settings{}.credit);
  // An empty value must give no printer at all, not an optional that holds an empty string.
  EXPECT_EQ(settings.printer, std::nullopt);
  EXPECT_EQ(settings.term, "");
  EXPECT_EQ(settings.colorterm, "");
  EXPECT_EQ(settings.xterm_version, "");
}

TEST(ReadSettings, PrinterTimeoutIsSecondsWithAFractionAllowed) {
  using std::chrono::milliseconds;
  const std::pair<const char*, std::optional<milliseconds>> cases[] = {
      {"30", milliseconds(30'000)},
      {"1", milliseconds(1'000)},
      {"0.5", milliseconds(500)},
      {".25", milliseconds(250)},
      {"2.", milliseconds(2'000)},
      {"1.0009", milliseconds(1'000)},
      {"86400", milliseconds(86'400'000)},
      {"0", std::nullopt},
      {"0.0001", std::nullopt},
      {"86400.5", std::nullopt},
      {"-1", std::nullopt},
      {"1e3", std::nullopt},
      {"10s", std::nullopt},
      {".", std::nullopt},
      {" 5", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    ::setenv("DARODU_PRINTER_TIMEOUT", value, 1);
    const Settings settings = ReadSettings();
    if (expected) {
      EXPECT_EQ(settings.printer_timeout, *expected) << value;
      EXPECT_EQ(settings.problem, "") << value;
    } else {
      EXPECT_EQ(settings.printer_timeout, kDefaultPrinterTimeout) << value;
      EXPECT_NE(settings.problem.find("DARODU_PRINTER_TIMEOUT is \"" + std::string(value) + "\""),
                std::string::npos)
          << settings.problem;
    }
  }
  ::unsetenv("DARODU_PRINTER_TIMEOUT");
  EXPECT_EQ(ReadSettings().printer_timeout, std::chrono::seconds(30));
}

TEST(ReadSettings, ColoursBellAndLocale) {
  struct Case {
    const char* variable;
    const char* value;
    ColourChoice colours;
    bool bell;
    bool utf8;
    bool problem;
    const char* codeset = nullptr;  // checked where given
  };
  const Case cases[] = {
      {"DARODU_COLORS", "pc", ColourChoice::kPc, true, true, false},
      {"DARODU_COLORS", "256", ColourChoice::k256, true, true, false},
      {"DARODU_COLORS", "16", ColourChoice::k16, true, true, false},
      {"DARODU_COLORS", "Theme", ColourChoice::kTheme, true, true, false},
      {"DARODU_COLORS", "24bit", ColourChoice::kAuto, true, true, true},
      {"DARODU_COLORS", "BW", ColourChoice::kBlackAndWhite, true, true, false},
      // no-color.org: any text but the empty one asks for no colour.
      {"NO_COLOR", "1", ColourChoice::kBlackAndWhite, true, true, false},
      {"NO_COLOR", "", ColourChoice::kAuto, true, true, false},
      {"DARODU_BELL", "off", ColourChoice::kAuto, false, true, false},
      {"DARODU_BELL", "on", ColourChoice::kAuto, true, true, false},
      {"DARODU_BELL", "quiet", ColourChoice::kAuto, true, true, true},
      {"LANG", "de_DE.UTF-8", ColourChoice::kAuto, true, true, false},
      {"LANG", "en_US.utf8@euro", ColourChoice::kAuto, true, true, false},
      {"LANG", "C.UTF-8", ColourChoice::kAuto, true, true, false, "UTF-8"},
      {"LANG", "C", ColourChoice::kAuto, true, true, false, "ANSI_X3.4-1968"},
      {"LC_CTYPE", "POSIX", ColourChoice::kAuto, true, true, false, "ANSI_X3.4-1968"},
      {"LANG", "de_DE.ISO-8859-1", ColourChoice::kAuto, true, false, false, "ISO-8859-1"},
      {"LANG", "ru_RU.KOI8-R", ColourChoice::kAuto, true, false, false, "KOI8-R"},
      {"LANG", "de_DE", ColourChoice::kAuto, true, false, false, "ISO-8859-1"},
      {"LC_ALL", "de_DE@euro", ColourChoice::kAuto, true, false, false},
  };
  for (const Case& c : cases) {
    for (const char* name :
         {"DARODU_COLORS", "NO_COLOR", "DARODU_BELL", "LC_ALL", "LC_CTYPE", "LANG"}) {
      ::unsetenv(name);
    }
    ::setenv(c.variable, c.value, 1);
    const Settings settings = ReadSettings();
    const std::string what = std::string(c.variable) + "=" + c.value;
    EXPECT_EQ(settings.colours, c.colours) << what;
    EXPECT_EQ(settings.bell, c.bell) << what;
    EXPECT_EQ(settings.utf8, c.utf8) << what;
    if (c.codeset) {
      EXPECT_EQ(settings.codeset, c.codeset) << what;
    }
    EXPECT_EQ(settings.problem.empty(), !c.problem) << what << ": " << settings.problem;
    if (c.problem) {
      EXPECT_NE(settings.problem.find(c.value), std::string::npos) << settings.problem;
    }
  }
  // DARODU_COLORS, the program's own setting, decides over NO_COLOR.
  ::setenv("NO_COLOR", "1", 1);
  ::setenv("DARODU_COLORS", "256", 1);
  EXPECT_EQ(ReadSettings().colours, ColourChoice::k256);
  ::unsetenv("NO_COLOR");
  // The first locale variable set decides.
  ::setenv("LC_ALL", "C.UTF-8", 1);
  ::setenv("LANG", "de_DE", 1);
  EXPECT_TRUE(ReadSettings().utf8);
  EXPECT_EQ(ReadSettings().codeset, "UTF-8");
}

TEST(ReadSettings, CharacterSetNamesInTheirSpellings) {
  for (const char* name : {"UTF-8", "utf8", "UTF8", "utf-8"})
    EXPECT_TRUE(base::CodesetIsUtf8(name)) << name;
  for (const char* name : {"ANSI_X3.4-1968", "ASCII", "US-ASCII"})
    EXPECT_TRUE(base::CodesetIsAscii(name)) << name;
  for (const char* name : {"ISO-8859-1", "KOI8-R", ""}) {
    EXPECT_FALSE(base::CodesetIsUtf8(name)) << name;
    EXPECT_FALSE(base::CodesetIsAscii(name)) << name;
  }
}

TEST(ReadSettings, PrinterEncoding) {
  const struct {
    const char* value;  // nullptr: unset
    std::optional<PrinterEncoding> encoding;
    bool problem;
  } cases[] = {
      {nullptr, std::nullopt, false},
      {"", std::nullopt, false},
      {"cp437", PrinterEncoding::kCp437, false},
      {"CP437", PrinterEncoding::kCp437, false},
      {"utf-8", PrinterEncoding::kUtf8, false},
      {"UTF8", PrinterEncoding::kUtf8, false},
      {"latin1", std::nullopt, true},
  };
  for (const auto& c : cases) {
    for (const char* name : {"DARODU_COLORS", "DARODU_BELL"}) ::unsetenv(name);
    if (c.value) {
      ::setenv("DARODU_PRINTER_ENCODING", c.value, 1);
    } else {
      ::unsetenv("DARODU_PRINTER_ENCODING");
    }
    const Settings settings = ReadSettings();
    const std::string what = c.value ? c.value : "(unset)";
    EXPECT_EQ(settings.printer_encoding, c.encoding) << what;
    EXPECT_EQ(settings.problem.empty(), !c.problem) << what << ": " << settings.problem;
    if (c.problem) {
      EXPECT_EQ(settings.problem,
                "DARODU_PRINTER_ENCODING is \"latin1\": it must be cp437 or utf-8");
    }
  }
}

}  // namespace
}  // namespace base

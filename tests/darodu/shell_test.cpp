// The shell on the headless back end: the program runs until its input
// script is exhausted, and the screen is read at that point.
#include "darodu/shell.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "tests/support/headless/headless_backend.h"
#include "tests/support/pictures.h"
#include "tests/support/temp_dir.h"

namespace darodu {
namespace {

using headless::HeadlessBackend;
using namespace std::chrono_literals;

// Keys after an Alt chord come a moment later, as a person types them: the
// menu's opening discards keys typed before it. Answers after a menu choice
// wait for the chosen item's flash, which swallows type-ahead.
constexpr auto kLater = 100ms;
constexpr auto kAfterFlash = 1s;
using testing_support::Attrs;
using testing_support::RowBytes;
using testing_support::TempDir;

constexpr std::string_view kBar =
    "    Add.a.Client    Remove.a.Client    Search.for.Client    Print.Form  QUIT    ";

std::string Config() {
  std::string data(5, ' ');
  for (std::string line : {"ACME LAWN AND GARDEN", "12 MAIN STREET", "SPRINGFIELD", "555-0100"}) {
    line.resize(30, ' ');
    data += line;
  }
  return data;
}

class ShellTest : public ::testing::Test {
 protected:
  void Start(std::string_view tail) {
    shell_.reset();  // before what it uses, when a test starts it again
    auto backend = std::make_unique<HeadlessBackend>();
    backend_ = backend.get();
    con_ = std::make_unique<console::Console>(std::move(backend), tail);
    files_ = std::make_unique<files::RecordFiles>(dir_.path());
    printer_ =
        std::make_unique<files::Printer>(std::string((dir_ / "forms.txt").string()), dir_.path());
    shell_ = std::make_unique<Shell>(*con_, *files_, *printer_, "PAT EXAMPLE");
  }
  // Runs until the script is exhausted; returns the exit status if the
  // program ended first.
  std::optional<int> Run() {
    try {
      return shell_->Run();
    } catch (const headless::ScriptExhausted&) {
      return std::nullopt;
    }
  }
  const backend::CellGrid& Grid() { return con_->grid(); }
  std::string Row(int row) { return RowBytes(Grid(), row); }

  TempDir dir_;
  HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<console::Console> con_;
  std::unique_ptr<files::RecordFiles> files_;
  std::unique_ptr<files::Printer> printer_;
  std::unique_ptr<Shell> shell_;
};

TEST_F(ShellTest, TitleScreenCellByCell) {
  dir_.Write("CFG.DAT", Config());
  Start("");
  EXPECT_EQ(Run(), std::nullopt);

  const std::string blank(80, ' ');
  EXPECT_EQ(Row(9), blank);
  EXPECT_EQ(Attrs(Grid(), 9, 19, 9, 21), "17 78 78\n");
  EXPECT_EQ(Attrs(Grid(), 9, 59, 9, 60), "78 17\n");
  EXPECT_EQ(Row(11), std::string(26, ' ') + " CLIENT DATA BASE FOR:" + std::string(32, ' '));
  EXPECT_EQ(Attrs(Grid(), 11, 18, 11, 19), "17 1E\n");
  EXPECT_EQ(Attrs(Grid(), 11, 24, 11, 27), "1E 17 17 1E\n");
  EXPECT_EQ(Attrs(Grid(), 11, 48, 11, 49), "1E 17\n");
  EXPECT_EQ(Row(13).substr(31, 30), "ACME LAWN AND GARDEN          ");
  EXPECT_EQ(Attrs(Grid(), 13, 31, 13, 32), "17 1E\n");
  EXPECT_EQ(Attrs(Grid(), 13, 61, 13, 62), "1E 17\n");
  EXPECT_EQ(Attrs(Grid(), 15, 19, 15, 20), "1E 77\n");
  EXPECT_EQ(Attrs(Grid(), 15, 59, 15, 62), "77 17 1E 17\n");
  EXPECT_EQ(Row(21).substr(0, 16), "  PROGRAM DESIGN");
  EXPECT_EQ(Row(22).substr(0, 18), "  AND DEVELOPMENT:");
  EXPECT_EQ(Row(24).substr(0, 15), "  PAT EXAMPLE? ");
  EXPECT_EQ(Attrs(Grid(), 24, 13, 24, 15), "1E 11 11\n");
  for (int row : {1, 8, 10, 12, 14, 16, 20, 23, 25}) {
    SCOPED_TRACE(row);
    EXPECT_EQ(Row(row), blank);
    EXPECT_EQ(Grid().at(row, 1).attr, 0x17);
  }
}

TEST_F(ShellTest, MissingConfigurationIsCreatedEmptyAndShowsBlanks) {
  Start("");
  Run();
  EXPECT_EQ(dir_.Read("CFG.DAT"), "");
  EXPECT_EQ(Row(13).substr(31, 30), std::string(30, '\0'));
}

struct MainScreenCase {
  const char* tail;
  int rows;
  int background;
  int first_header_row;
};

class MainScreenTest : public ShellTest, public ::testing::WithParamInterface<MainScreenCase> {};

TEST_P(MainScreenTest, HeaderLinesAndBar) {
  const MainScreenCase& c = GetParam();
  dir_.Write("CFG.DAT", Config());
  Start(c.tail);
  backend_->Type("\r");
  EXPECT_EQ(Run(), std::nullopt);

  ASSERT_EQ(con_->rows(), c.rows);
  EXPECT_EQ(Row(1), kBar);
  EXPECT_EQ(Attrs(Grid(), 1, 1, 1, 1), "70\n");
  EXPECT_EQ(Attrs(Grid(), 1, 80, 1, 80), "70\n");
  const char* lines[] = {"ACME LAWN AND GARDEN", "12 MAIN STREET", "SPRINGFIELD", "555-0100"};
  const std::uint8_t attr = static_cast<std::uint8_t>(0x07 | c.background << 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    std::string want = "   " + std::string(lines[i]);
    want.resize(80, ' ');
    EXPECT_EQ(Row(c.first_header_row + i), want);
    EXPECT_EQ(Grid().at(c.first_header_row + i, 4).attr, attr);
  }
  for (int row = 2; row <= c.rows; ++row) {
    if (row >= c.first_header_row && row < c.first_header_row + 4) continue;
    ASSERT_EQ(Row(row), std::string(80, ' ')) << "row " << row;
    ASSERT_EQ(Grid().at(row, 80).attr, attr) << "row " << row;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Switches, MainScreenTest,
    ::testing::Values(MainScreenCase{"", 25, 1, 20}, MainScreenCase{"bw", 25, 0, 20},
                      MainScreenCase{"43", 43, 1, 23}, MainScreenCase{"50", 50, 1, 23},
                      MainScreenCase{"43 50", 50, 1, 23}, MainScreenCase{"X50Y Bw", 50, 0, 23},
                      MainScreenCase{"im", 25, 1, 20}));

TEST_F(ShellTest, QuitLeavesAClearedGreyOnBlackScreen) {
  Start("");
  backend_->Type("\r");
  backend_->Push(backend::KeyEvent{'q', 0, true});  // Alt+Q drops QUIT down
  backend_->Type("\r", kLater);
  EXPECT_EQ(Run(), 0);
  for (int row = 1; row <= 25; ++row) {
    ASSERT_EQ(Row(row), std::string(80, ' '));
    ASSERT_EQ(Grid().at(row, 1).attr, 0x07);
  }
  EXPECT_FALSE(files_->IsOpen(1));
  EXPECT_FALSE(files_->IsOpen(2));
}

// Alt+S drops "Search" down; Esc cancels it.
void ScriptCancelledSearch(HeadlessBackend& backend) {
  backend.Type("\r");
  backend.Push(backend::KeyEvent{'s', 0, true});
  backend.Type("\x1b", kLater);
}

TEST_F(ShellTest, CancelRepaintsTheBarWithoutClearingTheScreen) {
  Start("");
  ScriptCancelledSearch(*backend_);
  EXPECT_EQ(Run(), std::nullopt);
  EXPECT_EQ(Row(1), kBar);
  EXPECT_EQ(Attrs(Grid(), 1, 39, 1, 39), "70\n");
  EXPECT_EQ(Row(3).substr(38, 17), std::string(17, ' '));
  EXPECT_EQ(Attrs(Grid(), 3, 38, 5, 56).find("08"), std::string::npos) << "no shadow left";
}

TEST_F(ShellTest, NextOpeningStartsAtTheMenuThatWasOpen) {
  Start("");
  ScriptCancelledSearch(*backend_);
  backend_->Push(backend::AltEvent{true}, kLater);  // Alt alone
  EXPECT_EQ(Run(), std::nullopt);
  EXPECT_EQ(Attrs(Grid(), 1, 39, 1, 41), "07 0F 07\n") << "Search highlighted, hot S";
}

TEST_F(ShellTest, BothButtonsOrAClickOffTheBarOpenNothing) {
  Start("");
  backend_->Type("\r");
  backend_->Mouse(74, 1, 3, kLater);  // left and right together
  backend_->Mouse(74, 1, 0, kLater);
  backend_->Mouse(74, 5, 1, kLater);  // left, not on the bar
  backend_->Mouse(74, 5, 0, kLater);
  EXPECT_EQ(Run(), std::nullopt);
  EXPECT_EQ(Row(3).substr(71, 7), std::string(7, ' '));
  EXPECT_EQ(Row(1), kBar);
}

TEST_F(ShellTest, LeftPressOnTheBarOpensTheMenu) {
  Start("");
  backend_->Type("\r");
  backend_->Mouse(74, 1, 1, kLater);  // left on QUIT: its drop-down opens
  EXPECT_EQ(Run(), std::nullopt);
  EXPECT_EQ(Row(3).substr(71, 7), "\xB3 Quit\xB3");
}

TEST_F(ShellTest, WithIMALeftPressOnTheBarStillOpensTheMenu) {
  Start("IM");
  backend_->Type("\r");
  backend_->Mouse(74, 1, 1, kLater);  // on QUIT, but the engine ignores the mouse
  EXPECT_EQ(Run(), std::nullopt);
  EXPECT_EQ(Attrs(Grid(), 1, 4, 1, 4), "07\n") << "the bar taken over at its first title";
  EXPECT_EQ(Row(3).substr(71, 7), std::string(7, ' '));
}

TEST_F(ShellTest, KeysTypedBeforeTheMenuOpensAreDiscarded) {
  Start("");
  backend_->Type("\r");
  backend_->Type("q", kLater);                      // QUIT's hot letter, typed too early
  backend_->Push(backend::AltEvent{true}, kLater);  // Alt alone
  EXPECT_EQ(Run(), std::nullopt);
  EXPECT_EQ(Attrs(Grid(), 1, 4, 1, 5), "07 0F\n");
  EXPECT_EQ(Row(3).substr(71, 7), std::string(7, ' ')) << "QUIT dropped down";
}

TEST_F(ShellTest, AfterAnActionTheNextOpeningStartsAtTheFirstMenu) {
  Start("");
  backend_->Type("\r");
  backend_->Push(backend::KeyEvent{'s', 0, true});
  backend_->Type("\r", kLater);  // "Search by Name"
  backend_->Type("NOBODY\r", kAfterFlash);
  backend_->Type("\r");  // the answer to "HIT RETURN"
  backend_->Push(backend::AltEvent{true}, kLater);
  EXPECT_EQ(Run(), std::nullopt);
  EXPECT_EQ(Row(4), std::string(80, ' ')) << "the screen was rebuilt";
  EXPECT_EQ(Attrs(Grid(), 1, 4, 1, 5), "07 0F\n") << "Add highlighted, hot A";
  EXPECT_EQ(Attrs(Grid(), 1, 39, 1, 39), "70\n");
}

TEST_F(ShellTest, AddedClientIsStoredAndTheScreenIsRebuilt) {
  Start("");
  backend_->Type("\r");
  backend_->Push(backend::KeyEvent{'a', 0, true});
  backend_->Type("\r", kLater);  // "Add a New Client"
  bool first = true;
  for (const char* answer : {"SMITH", "1 ELM ST", "SPRINGFIELD", "12345", "555-0101", "40.00",
                             "MOW", "", "", "06/01/90", "WEEKLY"}) {
    backend_->Type(std::string(answer) + "\r", first ? kAfterFlash : 0ms);
    first = false;
  }
  EXPECT_EQ(Run(), std::nullopt);
  const std::string file = dir_.Read("CLIENT.DAT");
  ASSERT_EQ(file.size(), 316u);
  EXPECT_EQ(file.substr(0, 2), std::string("\x01\x00", 2));
  EXPECT_EQ(file.substr(2, 30), "SMITH" + std::string(25, ' '));
  EXPECT_EQ(Row(1), kBar);
  EXPECT_EQ(Row(3), std::string(80, ' '));
}

// Esc pressed twice, as under GNU screen, which holds a lone Esc back until
// the next key: the first closes the menu, the second changes nothing.
TEST_F(ShellTest, TwoEscPressesActAsOne) {
  Start("");
  ScriptCancelledSearch(*backend_);
  backend_->Type("\x1b", kLater);
  backend_->Push(backend::KeyEvent{'q', 0, true}, kLater);
  backend_->Type("\r", kLater);
  EXPECT_EQ(Run(), 0);
}

// Esc and the next Alt chord arrive in one read (a held-back Esc released
// by the chord's bytes, or both typed while the program was busy): the Esc
// closes the menu, and the chord's Alt press is still seen afterwards.
TEST_F(ShellTest, AnAltChordRightBehindEscOpensItsMenu) {
  Start("");
  ScriptCancelledSearch(*backend_);
  backend_->Push(backend::KeyEvent{'q', 0, true});
  backend_->Type("\r", kLater);
  EXPECT_EQ(Run(), 0);
}

// Under a multiplexer xterm's 8-bit meta sends Alt+A as "á": on the main
// screen and in the menu that is Alt+A; in a prompt "É" is typed text.
TEST_F(ShellTest, MetaFormsOpenTheMenuAndAreTextInAPrompt) {
  Start("");
  backend_->Type("\r");
  backend_->Push(backend::KeyEvent{0xA0, 0, false, U'á'});  // Alt+A
  backend_->Type("\r", kLater);                             // "Add a New Client"
  backend_->Type("JOS", kAfterFlash);
  backend_->Push(backend::KeyEvent{0x90, 0, false, U'É'});
  for (const char* answer : {"\r", "1 ELM ST\r", "SPRINGFIELD\r", "12345\r", "555-0101\r",
                             "40.00\r", "MOW\r", "\r", "\r", "06/01/90\r", "WEEKLY\r"}) {
    backend_->Type(answer);
  }
  EXPECT_EQ(Run(), std::nullopt);
  const std::string file = dir_.Read("CLIENT.DAT");
  ASSERT_EQ(file.size(), 316u);
  EXPECT_EQ(file.substr(2, 30), "JOS\x90" + std::string(26, ' '));
}

// A press whose release never comes (a report cut short, a release outside
// the window) leaves the keyboard working: Esc and Alt chords stand for the
// release at once, other keys once no report has come for a second.
TEST_F(ShellTest, APressWithoutItsReleaseLeavesTheKeyboardWorking) {
  using Script = std::function<void(HeadlessBackend&)>;
  const auto alt = [](char letter) {
    return backend::KeyEvent{static_cast<std::uint8_t>(letter), 0, true};
  };
  struct Case {
    const char* what;
    Script script;  // after the title screen
    int row;        // where the screen then shows
    int col;
    std::string_view text;
  };
  const Case cases[] = {
      {"a right press at the main screen, then Alt+S opens Search",
       [&](HeadlessBackend& b) {
         b.Mouse(5, 5, 2, kLater);
         b.Push(alt('s'), kLater);
       },
       3, 39, "\xB3 Search by Name\xB3"},
      {"a left press on a title, then Esc closes it",
       [&](HeadlessBackend& b) {
         b.Mouse(10, 1, 1, kLater);
         b.Type("\x1b", kLater);
       },
       3, 4, std::string_view("                   ")},
      {"a left press on a title, then Enter a second later chooses its item",
       [&](HeadlessBackend& b) {
         b.Mouse(10, 1, 1, kLater);
         b.Type("\r", 1500ms);
       },
       3, 1, "NAME OF CLIENT:? "},
      {"a left press on a title, then Alt+S, Esc and Alt+S open Search",
       [&](HeadlessBackend& b) {
         b.Mouse(10, 1, 1, kLater);
         b.Push(alt('s'), kLater);  // in the open drop-down: no item's letter
         b.Type("\x1b", kLater);
         b.Push(alt('s'), kLater);
       },
       3, 39, "\xB3 Search by Name\xB3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start("");
    backend_->Type("\r");
    c.script(*backend_);
    EXPECT_EQ(Run(), std::nullopt);
    EXPECT_EQ(Row(c.row).substr(static_cast<std::size_t>(c.col - 1), c.text.size()), c.text);
    EXPECT_EQ(con_->mouse().buttons(), 0);
  }
}

}  // namespace
}  // namespace darodu

// The fatal error report on the screen and its wait for a key.
#include <gtest/gtest.h>

#include "tests/console/console_fixture.h"

namespace console {

using base::Error;
using base::FatalError;
using base::SourcePlace;

namespace {

using namespace std::chrono_literals;
using FatalReport = ConsoleTest;

TEST_F(FatalReport, ShowsTheReportAndWaitsForOneKeyAfterThePause) {
  NumberRows();
  con.MoveCursor(3, 5);
  con.PrintText("abc");
  backend.Type("z", 100ms);  // during the pause: discarded
  backend.Type("q", 500ms);
  const auto start = con.Now();
  FatalError error(Error::PathNotFound, SourcePlace::Here());
  con.ShowFatalReport(error);

  const std::string line = error.ReportLine();
  EXPECT_EQ(line.substr(0, 40), "Path not found in module DARODU   at add");
  EXPECT_EQ(Rows(3, 8), "r3  abc\n" + line + "\nr5\nHit any key to return to system\nr7\nr8\n");
  EXPECT_EQ(ShownRows(3, 8), Rows(3, 8));
  EXPECT_EQ(con.cursor(), (backend::CursorPos{7, 1}));
  EXPECT_EQ(con.Now() - start, 600ms);  // the first key did not end it
  EXPECT_FALSE(con.KeyWaiting());
}

TEST_F(FatalReport, KeptAltChordKeyDoesNotDismissIt) {
  backend.Push(backend::KeyEvent{'a', 0, true});
  con.WaitForInput();
  backend.Mouse(1, 1, 1, 700ms);
  backend.Type("q", 100ms);
  const auto start = con.Now();
  con.ShowFatalReport(FatalError(Error::DiskFull, SourcePlace::Here()));
  EXPECT_EQ(con.Now() - start, 800ms);
}

TEST_F(FatalReport, StampedModuleIsReportedOnTheLastRowToo) {
  con.MoveCursor(25, 1);
  backend.Type("q", 1s);
  FatalError error(Error::IllegalFunctionCall, SourcePlace::Here());
  error.StampModule("PULLDOWN");
  con.ShowFatalReport(error);
  // The three line ends after the report each scroll the window, moving it from row 24 to 21 and
  // the prompt to 23.
  EXPECT_EQ(Rows(21, 25), error.ReportLine() + "\n\nHit any key to return to system\n\n\n");
  EXPECT_EQ(error.ReportLine().substr(0, 47), "Illegal function call in module PULLDOWN at add");
}

// A device's reason stands under the report line, each of its lines on a
// row of its own, as glyphs; a data file's cause is left to standard error.
TEST_F(FatalReport, ShowsADevicesReasonUnderTheReportLine) {
  NumberRows();
  con.MoveCursor(3, 1);
  backend.Type("q", 1s);
  FatalError error(Error::DeviceFault, SourcePlace::Here());
  error.SetReason("lp: Destination \"b\u00fcro\" is not accepting jobs.\nb\u00fcro: \u266a\u20ac");
  con.ShowFatalReport(error);
  EXPECT_EQ(Rows(3, 9), "r3\n" + error.ReportLine() +
                            "\nlp: Destination \"b?ro\" is not accepting jobs.\nb?ro: ??\n"
                            "r7\nHit any key to return to system\nr9\n");
  // In code page 437, the note's glyph shown, not taken as a line end.
  EXPECT_EQ(testing_support::RowBytes(con.grid(), 6, 1, 8), "b\x81ro: \x0D?");

  FatalError on_file(Error::PermissionDenied, SourcePlace::Here());
  on_file.SetFile("CLIENT.DAT");
  on_file.SetReason("in use by another darodu or clientdat");
  con.ClearScreen();
  backend.Type("q", 1s);
  con.ShowFatalReport(on_file);
  EXPECT_EQ(Rows(1, 5), "\n" + on_file.ReportLine() + "\n\nHit any key to return to system\n\n");
}

// Whatever colours the failing screen left, the report can be read: the
// title screen's wait is blue on blue.
TEST_F(FatalReport, ComesInColoursThatCanBeRead) {
  const struct {
    int fg, bg;
    std::uint8_t shown;
  } cases[] = {
      {1, 1, 0x07},                 // the title screen's wait
      {0, 0, 0x07},  {9, 1, 0x19},  // light blue on blue differs: kept
      {1, 9, 0x07},                 // a background of 9 is drawn as 1
      {7, 1, 0x17},                 // the main screen's
      {15, 0, 0x0F},
  };
  for (const auto& c : cases) {
    con.SetColors(c.fg, c.bg);
    con.MoveCursor(5, 1);
    backend.Type("q", 1s);
    con.ShowFatalReport(FatalError(Error::PathNotFound, SourcePlace::Here()));
    EXPECT_EQ(con.grid().at(6, 1).attr, c.shown) << c.fg << " on " << c.bg;
    EXPECT_EQ(con.grid().at(8, 1).attr, c.shown) << c.fg << " on " << c.bg;
  }
}

}  // namespace
}  // namespace console

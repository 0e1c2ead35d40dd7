// The headless back end's script and virtual clock, which every screen and
// input test relies on.
#include "tests/support/headless/headless_backend.h"

#include <gtest/gtest.h>

namespace headless {

using backend::Cell;
using backend::InputEvent;
using backend::KeyEvent;

namespace {

using namespace std::chrono_literals;

TEST(HeadlessBackend, EventsComeAtTheirTimesAndDeadlinesMoveTheClock) {
  HeadlessBackend backend;
  const auto start = backend.Now();
  backend.Type("ab", 1s);
  backend.Mouse(3, 4, 1, 2s);

  EXPECT_EQ(backend.NextEvent(start), std::nullopt);  // polling: nothing yet
  EXPECT_EQ(backend.Now(), start);
  EXPECT_EQ(backend.NextEvent(start + 500ms), std::nullopt);
  EXPECT_EQ(backend.Now(), start + 500ms);
  EXPECT_EQ(backend.NextEvent(std::nullopt), (InputEvent{KeyEvent{'a', 0, false}}));
  EXPECT_EQ(backend.Now(), start + 1s);
  EXPECT_EQ(backend.NextEvent(backend.Now()), (InputEvent{KeyEvent{'b', 0, false}}));
  EXPECT_EQ(backend.NextEvent(start + 10s), (InputEvent{backend::MouseEvent{3, 4, 1}}));
  EXPECT_EQ(backend.Now(), start + 3s);
  EXPECT_EQ(backend.NextEvent(start + 4s), std::nullopt);
  EXPECT_EQ(backend.Now(), start + 4s);
  EXPECT_THROW(backend.NextEvent(std::nullopt), ScriptExhausted);
}

TEST(HeadlessBackend, EventPushedAfterTheClockMovedOnCountsFromTheClock) {
  HeadlessBackend backend;
  const auto start = backend.Now();
  backend.Type("a", 1s);
  backend.Advance(5s);
  // The 1 s of the first event is already past, so this one counts from 5 s and is due at 6 s.
  backend.Type("b", 1s);
  EXPECT_EQ(backend.NextEvent(std::nullopt), (InputEvent{KeyEvent{'a', 0, false}}));
  // An overdue event is handed over at once and leaves the clock where it is.
  EXPECT_EQ(backend.Now(), start + 5s);
  EXPECT_EQ(backend.NextEvent(std::nullopt), (InputEvent{KeyEvent{'b', 0, false}}));
  EXPECT_EQ(backend.Now(), start + 6s);
}

TEST(HeadlessBackend, AnEventPutBackComesNextWhateverTheDeadline) {
  HeadlessBackend backend;
  const auto start = backend.Now();
  backend.Type("ab", 1s);
  const auto a = backend.NextEvent(std::nullopt);
  ASSERT_TRUE(a.has_value());
  backend.PutBack(*a);
  EXPECT_EQ(backend.NextEvent(start), a) << "a poll behind the clock";
  EXPECT_EQ(backend.Now(), start + 1s);
  EXPECT_EQ(backend.NextEvent(std::nullopt), (InputEvent{KeyEvent{'b', 0, false}}));
}

TEST(HeadlessBackend, SendsOnlyFramesThatChangeWhatItShows) {
  HeadlessBackend backend;
  backend::CellGrid grid(25);
  backend.Present(backend::Frame{grid, std::nullopt});
  backend.Present(backend::Frame{grid, std::nullopt});
  EXPECT_EQ(backend.presents(), 1) << "the first frame goes, the same one again not";
  backend.Present(backend::Frame{grid, backend::CursorPos{2, 3}});
  grid.at(1, 1) = Cell{'x', 0x1E};
  backend.Present(backend::Frame{grid, backend::CursorPos{2, 3}});
  EXPECT_EQ(backend.presents(), 3);
  backend.Push(backend::ResizeEvent{});
  backend.NextEvent(std::nullopt);
  backend.Present(backend::Frame{grid, backend::CursorPos{2, 3}});
  EXPECT_EQ(backend.presents(), 4) << "after a resize the frame goes whole";
}

TEST(HeadlessBackend, SleepNeverGoesBackAndTonesRecordTheirTimes) {
  HeadlessBackend backend;
  const auto start = backend.Now();
  backend.SleepUntil(start + 2s);
  // A target already past changes nothing, so the clock stays at 2 s.
  backend.SleepUntil(start + 1s);
  EXPECT_EQ(backend.elapsed(), 2s);
  backend.Tones().Start(440.0);
  backend.Advance(10ms);
  backend.Tones().Stop();
  ASSERT_EQ(backend.tones().size(), 2u);
  EXPECT_EQ(backend.tones()[0].at, 2s);
  EXPECT_EQ(backend.tones()[0].hz, 440.0);
  // The 2 s slept plus the 10 ms advanced, counted from construction.
  EXPECT_EQ(backend.tones()[1].at, 2010ms);
  EXPECT_EQ(backend.tones()[1].hz, 0.0);
  EXPECT_TRUE(backend.Tones().Available());
  backend.set_tones_available(false);
  EXPECT_FALSE(backend.Tones().Available());
}

TEST(HeadlessBackend, PresentKeepsACopyOfTheFrame) {
  HeadlessBackend backend;
  backend::CellGrid grid(43);
  grid.at(43, 80) = Cell{'x', 0x1E};
  backend.Present(backend::Frame{grid, backend::CursorPos{2, 3}});
  grid.at(43, 80) = Cell{};
  EXPECT_EQ(backend.screen().rows(), 43);
  EXPECT_EQ(backend.screen().at(43, 80), (Cell{'x', 0x1E}));
  EXPECT_EQ(backend.screen_cursor(), (backend::CursorPos{2, 3}));
  EXPECT_EQ(backend.presents(), 1);
}

}  // namespace
}  // namespace headless

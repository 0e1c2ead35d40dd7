#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "screen/screen.h"
#include "tests/screen/rig.h"

namespace {

using backend::Cell;
using screen::SavedRegionStack;
using screen_test::Rig;

// Copies n bytes starting at from; nothing is checked, so the range has to lie inside the buffer.
std::vector<std::uint8_t> Bytes(const SavedRegionStack& stack, std::size_t from, std::size_t n) {
  const auto bytes = stack.bytes();
  return {bytes.begin() + static_cast<std::ptrdiff_t>(from),
          bytes.begin() + static_cast<std::ptrdiff_t>(from + n)};
}

// The newest entry's trailer: the six bytes before 2 + used.
std::vector<std::uint8_t> Trailer(const SavedRegionStack& stack) {
  // The count leaves out its own two bytes, so the newest entry ends at 2 + used: with one saved
  // cell used is 8 and the trailer starts at 4. On an empty stack the unsigned subtraction would
  // wrap, so this must not be called then.
  return Bytes(stack, 2U + stack.used() - 6, 6);
}

void Scribble(console::Console& con) {
  for (int r = 1; r <= con.rows(); ++r) {
    for (int c = 1; c <= backend::kColumns; ++c) con.grid().at(r, c) = Cell{'#', 0x4F};
  }
}

TEST(SaveRegion, OneCellEntryBytes) {
  Rig rig;
  rig.con.grid().at(3, 5) = Cell{'Q', 0x5A};
  SavedRegionStack stack;
  screen::SaveRegion(rig.con, 3, 5, 3, 5, stack);
  EXPECT_EQ(stack.used(), 8);
  // One cell makes 2 + 6 = 8 bytes; column 5 and row 3 are stored from zero as 4 and 2, left
  // before top.
  EXPECT_EQ(Bytes(stack, 0, 10), (std::vector<std::uint8_t>{8, 0, 'Q', 0x5A, 4, 2, 4, 2, 0, 0}));
}

// used after every operation and the newest trailer (left0, top0, right0,
// bottom0, flag as little-endian words).
TEST(SaveRegion, StackBytesThroughPushesAndPops) {
  Rig rig;
  rig.Pattern();
  SavedRegionStack stack;
  struct Step {
    const char* what;
    std::uint16_t used;
    std::vector<std::uint8_t> trailer;
  };
  std::vector<Step> seen;
  // Notes the state after an operation; the trailer stays empty once the stack is, as there are no
  // six bytes to read.
  auto note = [&](const char* what) {
    seen.push_back(
        {what, stack.used(), stack.used() ? Trailer(stack) : std::vector<std::uint8_t>{}});
  };
  screen::SaveRegion(rig.con, 2, 11, 4, 20, stack);  // 3 x 10
  note("push 3x10");
  // The 30 cells before took 60 + 6 = 66 bytes, and this one adds 8 for 74. High bytes of 1 in
  // both top and left ask for the flag; the low bytes, 5 and 1, are the position.
  screen::SaveRegion(rig.con, 0x0105, 0x0101, 5, 1, stack);  // 1 x 1, flagged
  note("push 1x1 flagged");
  screen::RestoreRegion(rig.con, stack);
  note("pop");
  screen::RestoreRegion(rig.con, stack);
  note("pop");
  const std::vector<Step> expected = {
      {"push 3x10", 66, {10, 1, 19, 3, 0, 0}},
      {"push 1x1 flagged", 74, {0, 4, 0, 4, 1, 0}},
      {"pop", 66, {10, 1, 19, 3, 0, 0}},
      {"pop", 0, {}},
  };
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].used, expected[i].used) << i << ": " << expected[i].what;
    EXPECT_EQ(seen[i].trailer, expected[i].trailer) << i << ": " << expected[i].what;
  }
}

TEST(SaveRegion, FlagNeedsBothHighBytes) {
  struct Case {
    std::int16_t top, left;
    std::uint8_t flag;
  };
  // Both high bytes must be exactly 1: 2 and FFh do not count. The position comes from the low
  // bytes, so row 3, column 7 gives the same first four trailer bytes in every case.
  const Case cases[] = {
      {0x0103, 0x0107, 1}, {0x0103, 0x0007, 0}, {0x0003, 0x0107, 0},
      {0x0203, 0x0107, 0}, {0x0003, 0x0007, 0}, {-253, 0x0107, 0},  // FF03h
  };
  for (const Case& c : cases) {
    Rig rig;
    SavedRegionStack stack;
    screen::SaveRegion(rig.con, c.top, c.left, 4, 9, stack);
    EXPECT_EQ(Trailer(stack), (std::vector<std::uint8_t>{6, 2, 8, 3, c.flag, 0}))
        << std::hex << "top " << c.top << " left " << c.left;
  }
}

TEST(RestoreRegion, PutsBackWhatWasSavedWhateverWasDrawnSince) {
  Rig rig;
  rig.Pattern();
  const backend::CellGrid before = rig.con.grid();
  SavedRegionStack stack;
  screen::SaveRegion(rig.con, 5, 10, 12, 40, stack);
  screen::SaveRegion(rig.con, 8, 30, 20, 60, stack);  // overlaps the first
  Scribble(rig.con);
  screen::RestoreRegion(rig.con, stack);
  // The newer rectangle came back first: its cells are the original ones.
  EXPECT_EQ(rig.con.grid().at(8, 30), before.at(8, 30));
  EXPECT_EQ(rig.con.grid().at(5, 10).ch, '#');
  screen::RestoreRegion(rig.con, stack);
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) {
      const bool saved =
          (r >= 5 && r <= 12 && c >= 10 && c <= 40) || (r >= 8 && r <= 20 && c >= 30 && c <= 60);
      EXPECT_EQ(rig.con.grid().at(r, c), saved ? before.at(r, c) : (Cell{'#', 0x4F}))
          << "row " << r << " col " << c;
    }
  }
  EXPECT_EQ(stack.used(), 0);
}

TEST(RestoreRegion, EmptyStackDoesNothing) {
  Rig rig;
  rig.Pattern();
  const backend::CellGrid before = rig.con.grid();
  SavedRegionStack stack;
  const auto bytes_before = Bytes(stack, 0, stack.bytes().size());
  screen::RestoreRegion(rig.con, stack);
  EXPECT_EQ(rig.con.grid(), before);
  EXPECT_EQ(Bytes(stack, 0, stack.bytes().size()), bytes_before);
  EXPECT_TRUE(rig.backend.tones().empty());
  EXPECT_EQ(rig.backend.elapsed(), backend::Clock::duration::zero());
}

TEST(SaveRegion, EntryThatWouldNotFitIsNotPushed) {
  struct Case {
    const char* what;
    std::size_t words;
    int rows;  // full-width rectangles from row 1
    bool pushed;
  };
  // The size is in 16-bit words and has to hold the count, the cells and the trailer. Two full
  // rows need 2 + 320 + 6 = 328 bytes, or 164 words; with 163 the entry is turned down whole. With
  // 0 words there is no place even for the count, and used() answers 0.
  const Case cases[] = {
      {"25 x 80 is 4,006 bytes", 2001, 25, false},
      {"24 x 80 is 3,846 bytes", 2001, 24, true},
      {"exactly full", 1 + (80 * 2 * 2 + 6) / 2, 2, true},
      {"one word short", (80 * 2 * 2 + 6) / 2, 2, false},
      {"no room for the count", 0, 1, false},
  };
  for (const Case& c : cases) {
    Rig rig;
    SavedRegionStack stack(c.words);
    screen::SaveRegion(rig.con, 1, 1, static_cast<std::int16_t>(c.rows), 80, stack);
    EXPECT_EQ(stack.used(), c.pushed ? c.rows * 160 + 6 : 0) << c.what;
  }
  // A second entry that does not fit leaves the first one as it was.
  Rig rig;
  rig.Pattern();
  SavedRegionStack stack;
  screen::SaveRegion(rig.con, 1, 1, 12, 80, stack);
  const auto first = Bytes(stack, 0, stack.bytes().size());
  // The two entries would take 1,926 and 2,086 bytes, 4,012 in all, so the second has to be
  // refused before the count or a byte above the first entry changes.
  screen::SaveRegion(rig.con, 13, 1, 25, 80, stack);
  EXPECT_EQ(Bytes(stack, 0, stack.bytes().size()), first);
}

// A shadow may reach a row below the screen and two columns past it: only
// the part on the screen is saved, and the trailer names that part.
TEST(SaveRegion, KeepsToTheScreen) {
  struct Case {
    const char* what;
    std::int16_t top, left, bottom, right;
    std::uint16_t used;
    std::vector<std::uint8_t> trailer;
  };
  const std::vector<Case> cases = {
      {"below and right", 24, 78, 26, 82, 2 * 3 * 2 + 6, {77, 23, 79, 24, 0, 0}},
      {"row and column 0", 0, 0, 2, 3, 2 * 3 * 2 + 6, {0, 0, 2, 1, 0, 0}},
      {"wholly below", 30, 1, 32, 10, 6, {0, 0, 255, 255, 0, 0}},
      {"inverted", 10, 10, 5, 20, 6, {0, 0, 255, 255, 0, 0}},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.Pattern();
    const backend::CellGrid before = rig.con.grid();
    SavedRegionStack stack;
    screen::SaveRegion(rig.con, c.top, c.left, c.bottom, c.right, stack);
    EXPECT_EQ(stack.used(), c.used) << c.what;
    EXPECT_EQ(Trailer(stack), c.trailer) << c.what;
    Scribble(rig.con);
    const backend::CellGrid scribbled = rig.con.grid();
    screen::RestoreRegion(rig.con, stack);
    EXPECT_EQ(stack.used(), 0) << c.what;
    for (int r = 1; r <= 25; ++r) {
      for (int col = 1; col <= 80; ++col) {
        const bool saved = r >= c.top && r <= c.bottom && col >= c.left && col <= c.right;
        EXPECT_EQ(rig.con.grid().at(r, col), saved ? before.at(r, col) : scribbled.at(r, col))
            << c.what << " row " << r << " col " << col;
      }
    }
  }
}

// An entry with no cells still pairs with its own pop, so the pop after it
// takes the entry below.
TEST(SaveRegion, EmptyEntryKeepsPushesAndPopsPaired) {
  Rig rig;
  rig.Pattern();
  const backend::CellGrid before = rig.con.grid();
  SavedRegionStack stack;
  screen::SaveRegion(rig.con, 2, 2, 3, 3, stack);
  screen::SaveRegion(rig.con, 40, 1, 41, 5, stack);
  Scribble(rig.con);
  screen::RestoreRegion(rig.con, stack);
  EXPECT_EQ(rig.con.grid().at(2, 2).ch, '#');
  screen::RestoreRegion(rig.con, stack);
  EXPECT_EQ(rig.con.grid().at(2, 2), before.at(2, 2));
  EXPECT_EQ(stack.used(), 0);
}

// The screen shrank between push and pop: the cells no longer on it are
// left out.
TEST(RestoreRegion, LeavesOutRowsNoLongerOnTheScreen) {
  Rig rig;
  rig.con.SetScreenSize(80, 50);
  SavedRegionStack stack;
  // Saves 26 rows of 4 blank cells. After the shrink just rows 20-25 can go back, yet the entry is
  // popped whole, which keeps pushes and pops paired.
  screen::SaveRegion(rig.con, 20, 1, 45, 4, stack);
  rig.con.SetScreenSize(80, 25);
  Scribble(rig.con);
  screen::RestoreRegion(rig.con, stack);
  EXPECT_EQ(rig.con.grid().at(20, 1), (Cell{' ', 0x07}));
  EXPECT_EQ(rig.con.grid().at(25, 4), (Cell{' ', 0x07}));
  EXPECT_EQ(rig.con.grid().at(25, 5).ch, '#');
  EXPECT_EQ(stack.used(), 0);
}

TEST(RestoreRegion, IgnoresABufferThatDescribesNoEntry) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> start;  // the buffer's first bytes
  };
  const std::vector<Case> cases = {
      {"used past the buffer", {0xA0, 0x0F}},
      {"used shorter than a trailer", {4, 0, 1, 2, 3, 4}},
      {"trailer names more cells than there are", {8, 0, 'x', 7, 0, 0, 1, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.Pattern();
    const backend::CellGrid before = rig.con.grid();
    SavedRegionStack stack(8);
    std::copy(c.start.begin(), c.start.end(), stack.bytes().begin());
    const auto bytes_before = Bytes(stack, 0, stack.bytes().size());
    screen::RestoreRegion(rig.con, stack);
    EXPECT_EQ(rig.con.grid(), before) << c.what;
    EXPECT_EQ(Bytes(stack, 0, stack.bytes().size()), bytes_before) << c.what;
  }
}

// Records what had been shown when the first tone started.
struct ToneSnoop : headless::HeadlessBackend {
  struct Device : backend::ToneDevice {
    ToneSnoop* owner = nullptr;
    std::vector<std::pair<backend::Clock::duration, double>> tones;
    std::optional<backend::CellGrid> shown_at_first;
    bool Available() const override { return true; }
    void Start(double hz) override {
      // Only the first start takes the picture, and it takes what has been shown, so cells put
      // back in the grid but not yet presented would fail the test.
      if (!shown_at_first) shown_at_first = owner->screen();
      tones.emplace_back(owner->elapsed(), hz);
    }
    void Stop() override { tones.emplace_back(owner->elapsed(), 0.0); }
  };
  ToneSnoop() { device.owner = this; }
  backend::ToneDevice& Tones() override { return device; }
  Device device;
};

TEST(RestoreRegion, FlaggedEntryPlaysTheSweepAfterTheCellsAreBack) {
  Rig<ToneSnoop> rig;
  rig.Pattern();
  const backend::CellGrid before = rig.con.grid();
  SavedRegionStack stack;
  screen::SaveRegion(rig.con, 0x0103, 0x0104, 6, 20, stack);
  Scribble(rig.con);
  screen::RestoreRegion(rig.con, stack);

  ASSERT_TRUE(rig.backend.device.shown_at_first.has_value());
  EXPECT_EQ(rig.backend.device.shown_at_first->at(3, 4), before.at(3, 4));
  EXPECT_EQ(rig.backend.device.shown_at_first->at(6, 20), before.at(6, 20));

  // Ten falling tones, 2,560 iterations each with no gap, then silence.
  const auto each = 2560 * devices::kBusyWaitIteration;
  const auto& tones = rig.backend.device.tones;
  ASSERT_EQ(tones.size(), 11U);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(tones[static_cast<std::size_t>(i)].first, i * each) << "tone " << i;
    EXPECT_DOUBLE_EQ(tones[static_cast<std::size_t>(i)].second,
                     devices::kTimerHz / (100.0 * (i + 1)))
        << "tone " << i;
  }
  EXPECT_EQ(tones[10], std::make_pair(backend::Clock::duration{10 * each}, 0.0));
  EXPECT_EQ(rig.backend.elapsed(), 10 * each);
  EXPECT_EQ(rig.con.speaker().SpeakerState(), 0);
}

TEST(RestoreRegion, UnflaggedEntryIsSilent) {
  Rig rig;
  SavedRegionStack stack;
  screen::SaveRegion(rig.con, 0x0103, 4, 6, 20, stack);
  screen::RestoreRegion(rig.con, stack);
  EXPECT_TRUE(rig.backend.tones().empty());
  EXPECT_EQ(rig.backend.elapsed(), backend::Clock::duration::zero());
}

}  // namespace

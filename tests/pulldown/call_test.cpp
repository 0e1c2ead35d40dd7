// One call as a whole: where it starts, the flash of the chosen item, the
// mouse switch, and that it returns only with every button up.
#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <ostream>
#include <vector>

#include "tests/pulldown/menu_rig.h"

namespace menu_test {
namespace {

TEST(MenuCall, StartMenuOutsideTheTitlesIsBroughtIntoRange) {
  const Case cases[] = {
      {"StartMenu 0 starts on the last title", "Esc", 4, 0, 0, 0},
      {"StartMenu one above the last starts on the first", "Esc", 1, 0, 0, 5},
      {"a negative StartMenu starts on the last title", "Esc", 4, 0, 0, -7},
  };
  for (const Case& c : cases) RunCase(c);
}

TEST(MenuCall, TheNextCallStartsWhereThePreviousEnded) {
  Rig rig;
  rig.Script("Right Esc");
  rig.Call();
  ASSERT_EQ(rig.menu, 2);
  rig.Script("Enter Enter");
  rig.Call();
  EXPECT_EQ(rig.menu, 2);
  EXPECT_EQ(rig.item, 1);
}

// How often a cell went from SelectAttr to NormalAttr in the frames
// presented (opening a drop-down may present it half drawn, but never with
// a highlight to take back), and its attribute at the end.
struct Flashes {
  int count = 0;
  int last = 0;
  friend bool operator==(const Flashes&, const Flashes&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Flashes& f) {
    return out << f.count << " flashes, ending in " << std::hex << f.last;
  }
};

Flashes FlashesShown(Rig& rig, int row, int col) {
  rig.con().Present();
  Flashes flashes;
  int before = -1;
  for (const backend::CellGrid& frame : rig.in().frames) {
    const int attr = frame.at(row, col).attr;
    if (before == 0x07 && attr == 0x70) ++flashes.count;
    before = attr;
  }
  flashes.last = before;
  return flashes;
}

TEST(MenuCall, ANegativeItemOnEntryFlashesTheChosenItemThreeTimes) {
  struct Row {
    std::int16_t item_in;
    const char* script;
    std::int16_t item_out;
    Flashes shown;  // at the third cell of the item's text
  };
  const Row rows[] = {
      {-1, "Enter Enter", 1, {3, 0x07}}, {-1, "Enter x", 5, {3, 0x07}},
      {-1, "Enter Esc", 0, {0, 0x17}},   {0, "Enter Enter", 1, {0, 0x07}},
      {3, "Enter Enter", 1, {0, 0x07}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.script) + " with item " + std::to_string(row.item_in));
    Rig rig;
    rig.settings.close_on_exit = false;
    rig.item = row.item_in;
    rig.Script(row.script);
    rig.Call();
    EXPECT_EQ(rig.item, row.item_out);
    const int item_row = 2 + (row.item_out == 0 ? 1 : row.item_out);
    EXPECT_EQ(FlashesShown(rig, item_row, 5), row.shown);
  }
}

TEST(MenuCall, TheFlashedLineKeepsTheOnMark) {
  Rig rig;
  rig.settings.close_on_exit = false;
  rig.item = -1;
  rig.Script("o Enter");  // Wrap, on until the choice turns it off
  rig.Call();
  EXPECT_EQ(rig.table.item_toggle[2][1], -1);
  int flashes = 0;
  for (const backend::CellGrid& frame : rig.in().frames) {
    if (frame.at(3, 8).ch != 'W' || frame.at(3, 8).attr != 0x70)
      continue;  // the line in NormalAttr
    ++flashes;
    EXPECT_EQ(frame.at(3, 7).ch, 7);
  }
  EXPECT_EQ(flashes, 3);
}

TEST(MenuCall, WithoutTheMouseTheEngineWorksFromTheKeyboardAlone) {
  for (const std::int16_t mouse_on : std::initializer_list<std::int16_t>{0, 1}) {
    SCOPED_TRACE(mouse_on);
    Rig rig;
    rig.settings.mouse_on = mouse_on != 0;
    rig.MouseBeforeCall(40, 12, kLeftButton);
    rig.Script("^40,12 Enter B2:40,12 ^40,12 Down Enter");
    rig.Call();
    if (mouse_on == 0) {
      // The right click went unseen; the release counted before the call
      // is still counted; the pointer never showed.
      EXPECT_EQ(rig.menu, 1);
      EXPECT_EQ(rig.item, 2);
      EXPECT_EQ(rig.ErrorSounds(), 0);
      std::int16_t ax = 6, bx = 0, cx = 0, dx = 0;
      rig.con().mouse().Call(ax, bx, cx, dx);
      EXPECT_EQ(bx, 1);
      for (const backend::CellGrid& frame : rig.in().frames) {
        EXPECT_EQ(frame.at(12, 40), kBackground);
      }
    } else {
      // The same script cancels at the right click.
      EXPECT_EQ(rig.item, 0);
      EXPECT_EQ(rig.ErrorSounds(), 1);
    }
  }
}

TEST(MenuCall, ReturnsOnlyWhenEveryButtonIsUp) {
  struct Row {
    const char* name;
    const char* script;
    std::int16_t item;
  };
  const Row rows[] = {
      {"an item chosen by its hot letter while the button holds the title", "L3,1 n", 1},
      {"a cancel with the right button", "B2:40,12", 0},
      {"a cancel by a press outside after a counted release", "Enter T3,4 L40,12", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    rig.Script(row.script);
    rig.in().Mouse(40, 12, kNone, std::chrono::seconds(5));
    rig.Call();
    EXPECT_EQ(rig.item, row.item);
    EXPECT_EQ(rig.con().mouse().buttons(), 0);
    EXPECT_GE(rig.in().elapsed(), std::chrono::seconds(5));
  }
}

TEST(MenuCall, TheErrorSoundIsTwoTones) {
  Rig rig;
  rig.Script("Down Esc");
  rig.Call();
  EXPECT_EQ(rig.ToneStarts(), (std::vector<double>{700, 880}));
  const auto& tones = rig.in().tones();
  ASSERT_EQ(tones.size(), 4u);  // start, stop, start, stop
  const auto tick = std::chrono::duration<double>(65536.0 / 1193182.0);
  const auto first = std::chrono::duration<double>(tones[1].at - tones[0].at);
  const auto second = std::chrono::duration<double>(tones[3].at - tones[2].at);
  EXPECT_NEAR(first / tick, 0.2, 0.01);
  EXPECT_NEAR(second / tick, 0.3, 0.01);
  EXPECT_LE(tones[2].at, tones[1].at + std::chrono::milliseconds(1));
}

// The call with its arguments one by one: every flag word but CloseOnExit
// counts as set when not 0, and the table comes back written.
TEST(MenuCall, TheWordFormReadsItsFlagsAsWords) {
  struct Row {
    const char* name;
    std::int16_t mouse_on, close_on_exit, sound_on, item_in, start;
    const char* script;
    std::int16_t menu, item;
    int sounds;
    bool left_open;
    int flashes;
    std::int16_t wrap;  // item_toggle of Options' first item after the call
  };
  const Row rows[] = {
      {"the shell's words", 1, 1, 1, -1, 1, "Down Enter Enter", 1, 1, 1, false, 3, 1},
      {"SoundOn -1 sounds, CloseOnExit 2 keeps the drop-down, item 0 does not flash", 1, 2, -1, 0,
       1, "Down Enter Enter", 1, 1, 1, true, 0, 1},
      {"SoundOn 0 is silent", 1, 1, 0, 5, 1, "Down Enter Enter", 1, 1, 0, false, 0, 1},
      {"MouseOn 0 leaves the right button unseen", 0, 1, 1, 0, 1, "B2:40,12 ^40,12 Enter Enter", 1,
       1, 0, false, 0, 1},
      {"MouseOn -1 sees it", -1, 1, 1, 0, 1, "B2:40,12 ^40,12 Enter Enter", 1, 0, 1, false, 0, 1},
      {"StartMenu and ChosenMenu one variable; the toggle goes back", 1, 1, 1, 0, 2, "Enter Enter",
       2, 1, 0, false, 0, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    rig.Script(row.script);
    pulldown::MenuTable& t = rig.table;
    std::int16_t menu = row.start;
    std::int16_t item = row.item_in;
    pulldown::PullDown(rig.con(), rig.bar, 1, 1, 112, 127, 7, 120, t.title_hot_pos, t.item_hot_pos,
                       t.menu_width, t.item_count, t.item_text, t.item_enabled, t.item_toggle,
                       row.mouse_on, row.close_on_exit, menu, 4, row.sound_on, menu, item);
    EXPECT_EQ(menu, row.menu);
    EXPECT_EQ(item, row.item);
    EXPECT_EQ(rig.ErrorSounds(), row.sounds);
    EXPECT_EQ(rig.grid().at(2, 1) != kBackground, row.left_open);
    EXPECT_EQ(FlashesShown(rig, 3, 5).count, row.flashes);
    EXPECT_EQ(t.item_text[1][2], "Open");  // stored as " Open ", padded, trimmed
    EXPECT_EQ(t.item_enabled[1][3], 1);    // the separator's row said disabled
    EXPECT_EQ(t.item_toggle[2][1], row.wrap);
  }
}

TEST(MenuCall, ThePassClearsTheAltBit) {
  Rig rig;
  rig.con().SetShiftState(console::kShiftAlt | 0x01, 0x02);
  rig.Script("Esc");
  rig.Call();
  EXPECT_EQ(rig.con().ShiftState() & console::kShiftAlt, 0);
  EXPECT_EQ(rig.con().ShiftState() & 0x01, 0x01);
}

}  // namespace
}  // namespace menu_test

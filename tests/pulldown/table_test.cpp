// What a call does to the menu table: item lines padded for the call and
// trimmed again, separators normalised, toggles after a choice, and the
// limits a caller must keep.
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <string>

#include "base/error.h"
#include "tests/pulldown/menu_rig.h"
#include "tests/support/pictures.h"

namespace menu_test {
namespace {

TEST(MenuTable, ItemTextsArePaddedForTheCallAndStoredTrimmed) {
  struct Row {
    const char* stored;
    std::int16_t width;
    const char* shown;  // between the frame columns
    const char* after;
  };
  const Row rows[] = {
      {"Exit", 8, " Exit   ", "Exit"},
      {"  Exit  ", 8, " Exit   ", "Exit"},
      {"Exit now!", 8, " Exit no", "Exit no"},
      {"Exit   now", 8, " Exit   ", "Exit"},  // the cut leaves trailing blanks
      {"Go", 2, " G", "G"},
      {"", 4, "    ", ""},
      {"   ", 4, "    ", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("\"") + row.stored + "\" in width " + std::to_string(row.width));
    Rig rig;
    rig.settings.close_on_exit = false;
    rig.table.menu_width[4] = row.width;
    rig.table.item_text[4][1] = row.stored;
    rig.menu = 4;
    rig.Script("Enter").Script("Freeze");
    rig.Call();
    EXPECT_EQ(testing_support::RowBytes(rig.grid(), 3, 22, 21 + row.width), row.shown);
    EXPECT_EQ(rig.table.item_text[4][1], row.after);
  }
}

TEST(MenuTable, EveryTitleOnTheBarIsTrimmedOthersAreLeftAlone) {
  Rig rig;
  rig.table.item_count[5] = 1;  // a fifth title's row that the bar does not show
  rig.table.menu_width[5] = 6;
  rig.table.item_text[5][1] = " Spare ";
  rig.Script("Esc");
  rig.Call();
  EXPECT_EQ(rig.table.item_text[1][2], "Open");
  EXPECT_EQ(rig.table.item_text[2][6], "Centre");
  EXPECT_EQ(rig.table.item_text[5][1], " Spare ");
}

TEST(MenuTable, ASeparatorLosesItsHotLetterToggleAndDisabledState) {
  Rig rig;  // File item 3 is "~" with hot letter 2, disabled, toggle 1
  rig.Script("Esc");
  rig.Call();
  EXPECT_EQ(rig.table.item_text[1][3], "~");
  EXPECT_EQ(rig.table.item_hot_pos[1][3], 0);
  EXPECT_EQ(rig.table.item_enabled[1][3], 1);
  EXPECT_EQ(rig.table.item_toggle[1][3], 0);
}

// Options: 1 Wrap check on, 2 Bold check off, 3 separator, 4 Left radio on,
// 5 Right radio off, 6 Centre radio off.
TEST(MenuTable, TogglesAfterAChoice) {
  using Toggles = std::array<std::int16_t, 7>;  // index 0 unused
  struct Row {
    const char* name;
    const char* script;
    Toggles after;
  };
  const Row rows[] = {
      {"a check item that is on turns off", "o Enter", {0, -1, -1, 0, 2, -2, -2}},
      {"a check item that is off turns on", "o b", {0, 1, 1, 0, 2, -2, -2}},
      {"a radio item that is off turns every other on item off", "o r", {0, -1, -1, 0, -2, 2, -2}},
      {"the same chosen with Enter", "o Down Down Down Enter", {0, -1, -1, 0, -2, 2, -2}},
      {"a radio item that is on stays on", "o l", {0, 1, -1, 0, 2, -2, -2}},
      {"a cancel changes nothing", "o Down Down Down Esc", {0, 1, -1, 0, 2, -2, -2}},
      {"a refused key changes nothing", "o z Esc", {0, 1, -1, 0, 2, -2, -2}},
      {"a mouse cancel on a toggle item changes nothing",
       "L9,1 L9,7 L40,12 ^40,12",
       {0, 1, -1, 0, 2, -2, -2}},
      {"a release on a radio item chooses it", "L9,1 L9,8 ^9,8", {0, -1, -1, 0, -2, -2, 2}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " [" + row.script + "]");
    Rig rig;
    rig.Script(row.script);
    rig.Call();
    Toggles got{};
    for (int i = 1; i <= 6; ++i) got[static_cast<std::size_t>(i)] = rig.table.item_toggle[2][i];
    EXPECT_EQ(got, row.after);
  }
}

TEST(MenuTable, ChoosingACheckItemTwiceRestoresIt) {
  Rig rig;
  rig.Script("o Enter");
  rig.Call();
  EXPECT_EQ(rig.table.item_toggle[2][1], -1);
  rig.Script("o Enter");
  rig.Call();
  EXPECT_EQ(rig.table.item_toggle[2][1], 1);
}

TEST(MenuTable, AWidthBelowTwoForATitleWithItemsIsFatalInThePullDownModule) {
  for (const std::int16_t width : std::initializer_list<std::int16_t>{1, 0, -3}) {
    SCOPED_TRACE(width);
    Rig rig;
    rig.table.menu_width[2] = width;
    try {
      rig.Call();
      ADD_FAILURE() << "no fatal error";
    } catch (const base::FatalError& error) {
      EXPECT_EQ(error.error(), base::Error::IllegalFunctionCall);
      EXPECT_EQ(error.module(), "PULLDOWN");
    }
  }
}

TEST(MenuTable, AWidthBelowTwoIsFineForATitleWithoutItems) {
  Rig rig;  // Run has width 0 and no items
  rig.menu = 3;
  rig.Script("Enter");
  rig.Call();
  EXPECT_EQ(rig.menu, 3);
  EXPECT_EQ(rig.item, 0);
}

TEST(MenuTable, TheFirstRunOfABarStartingWithALetterIsNoTitle) {
  Rig rig;
  rig.bar = "Menu File Options";  // File is title 1, at column 6
  rig.settings.close_on_exit = false;
  rig.Script("Enter Enter");
  rig.Call();
  EXPECT_EQ(rig.menu, 1);
  EXPECT_EQ(rig.item, 1);
  EXPECT_EQ(Picture(rig.grid(), 1, 1, 3, 16),
            "Menu File Option|nnnnssssssnnnnnn\n"
            "....+--------+..|....nnnnnnnnnn..\n"
            "....| New    |..|....nsHssssssn__\n");
}

}  // namespace
}  // namespace menu_test

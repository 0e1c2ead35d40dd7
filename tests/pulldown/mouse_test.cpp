// Every mouse transition of the engine, on the mini table (menu_rig.h).
// Places on the screen, bar on row 1:
//   File's highlight columns 1-6, Options 6-14 (column 6 shared), Run
//   15-19, nothing at 20, Help 21-25;
//   File's drop-down: frame row 2, items on rows 3-7 (3 New, 4 Open, 5 the
//   separator, 6 Save disabled, 7 Exit), bottom frame row 8, columns 1-10.
#include <gtest/gtest.h>

#include <string>

#include "tests/pulldown/menu_rig.h"

namespace menu_test {
namespace {

TEST(MenuMouse, BarMode) {
  const Case cases[] = {
      {"press on a title, drag onto an item, release: that item", "L3,1 L3,4 ^3,4", 1, 2, 0},
      {"release on the pressed title keeps the drop-down with item 1", "L3,1 ^3,1 Down Enter", 1, 2,
       0},
      {"press on the cell two highlights share ends on the right one", "L6,1 ^6,1 Enter", 2, 1, 0},
      {"press and release between titles change nothing", "L20,1 ^20,1 Esc", 1, 0, 0},
      {"the last cell of a title ending the bar is on it", "L25,1 ^25,1 Enter", 4, 1, 0},
      {"the cell after a title ending the bar is on no title", "L26,1 ^26,1 Esc", 1, 0, 0},
      {"press and release below the bar change nothing", "L40,12 ^40,12 Right Esc", 2, 0, 0},
      {"the right button cancels with the sound", "B2:40,12 ^40,12", 1, 0, 1},
      {"the right button on a title cancels too", "B2:9,1 ^9,1", 1, 0, 1},
      {"both buttons on a title do nothing", "B3:9,1 ^9,1 Esc", 1, 0, 0},
      // The second left click is counted while the engine waits for the
      // middle button; the press, drag and release after it keep their
      // own meaning.
      {"a click while the middle button is held leaves the next drag in step",
       "B4:20,1 B5:20,1 B4:20,1 B5:20,1 B4:20,1 ^20,1 L3,1 L3,7 ^3,7", 1, 5, 0},
  };
  for (const Case& c : cases) RunCase(c);
}

TEST(MenuMouse, PressInDropDownMode) {
  const Case cases[] = {
      {"dragging onto another title switches with no item current", "L3,1 L3,4 L9,1 Enter ^40,12",
       2, 0, 2},
      {"dragging back onto the open title removes the highlight, Enter is refused",
       "L3,1 L3,4 L3,1 Enter ^3,1 Enter", 1, 1, 1},
      {"dragging over the items moves the highlight to the last one", "L3,1 L3,3 L3,4 L3,7 ^3,7", 1,
       5, 0},
      {"a press on the frame row does nothing", "Enter L30,2 L3,4 ^3,4", 1, 2, 0},
      {"a press outside, no release counted yet, does nothing", "Enter L40,12 L3,4 ^3,4", 1, 2, 0},
      {"a press outside after a release counted since the last pass cancels with the sound",
       "Enter T3,4 L40,12 L3,4 ^3,4", 1, 0, 1},
      {"the right button cancels with the sound", "Enter B2:3,4 ^3,4", 1, 0, 1},
      {"a press on a title without items removes the drop-down", "L3,1 L17,1 ^17,1", 3, 0, 0, 1,
       [](Rig& rig) { rig.settings.close_on_exit = false; },
       [](Rig& rig) { EXPECT_EQ(Picture(rig.grid(), 2, 1, 9, 12), Untouched(8, 12)); }},
  };
  for (const Case& c : cases) RunCase(c);
}

TEST(MenuMouse, ReleaseInDropDownMode) {
  const Case cases[] = {
      {"first release on a title with items highlights item 1", "L9,1 ^9,1 Enter", 2, 1, 0},
      {"first release anywhere on the bar row does the same", "L3,1 L20,1 ^20,1 Enter", 1, 1, 0},
      {"first release on a title without items chooses it", "L17,1 ^17,1", 3, 0, 0},
      {"a second click on the open title closes it silently", "L3,1 ^3,1 L3,1 ^3,1", 1, 0, 0, 1,
       [](Rig& rig) { rig.settings.close_on_exit = false; },
       [](Rig& rig) { EXPECT_EQ(Picture(rig.grid(), 2, 1, 9, 12), Untouched(8, 12)); }},
      {"a click on a title opened by keyboard closes it silently", "Enter L3,1 ^3,1", 1, 0, 0},
      {"a release in BarMode leaves nothing for a later release", "L20,1 ^20,1 Enter L3,1 ^3,1", 1,
       0, 0},
      {"a later release on the bar row between titles closes silently", "Enter L40,12 L20,1 ^20,1",
       1, 0, 0},
      {"release on an enabled item chooses it", "L3,1 L3,3 ^3,3", 1, 1, 0},
      {"release on a frame column of an item row chooses the item", "L3,1 L10,4 ^10,4", 1, 2, 0},
      {"release on the separator ends with no item", "L3,1 L3,5 ^3,5", 1, 0, 0},
      {"release on a disabled item is refused, the next release chooses",
       "L3,1 L3,6 ^3,6 L3,7 ^3,7", 1, 5, 1},
      // The left release made while the middle button keeps the engine
      // waiting for every button to go up belongs to the pass right after
      // that wait: it is refused on Save as well, and the press outside
      // that follows waits for its own release.
      {"a release counted while the middle button is held is handled at once",
       "Enter Down Down B4:3,6 B5:3,6 B4:3,6 B5:3,6 B4:3,6 ^3,6 L40,12 ^40,12", 1, 0, 3},
      {"release outside cancels with the sound", "L3,1 L40,12 ^40,12", 1, 0, 1},
      {"release on the frame row cancels with the sound", "L3,1 L3,2 ^3,2", 1, 0, 1},
      {"release on the bottom frame row cancels with the sound", "L3,1 L3,8 ^3,8", 1, 0, 1},
      {"release beside the drop-down cancels with the sound", "L3,1 L11,4 ^11,4", 1, 0, 1},
      {"a click outside while a title without items is current cancels with the sound",
       "Enter Right Right L3,9 ^3,9", 3, 0, 1},
  };
  for (const Case& c : cases) RunCase(c);
}

TEST(MenuMouse, EnteredWithTheButtonDown) {
  const Case cases[] = {
      {"on a title: the first pass opens it", "^9,1 Enter", 2, 1, 0, 1,
       [](Rig& rig) { rig.MouseBeforeCall(9, 1, kLeftButton); }},
      {"held and dragged onto an item: release chooses it", "L9,4 ^9,4", 2, 2, 0, 1,
       [](Rig& rig) { rig.MouseBeforeCall(9, 1, kLeftButton); }},
      {"on the gap: nothing opens, Right goes to the title after StartMenu", "^20,1 Right Esc", 3,
       0, 0, 2, [](Rig& rig) { rig.MouseBeforeCall(20, 1, kLeftButton); }},
      {"on the gap with StartMenu 0: Right goes to title 1", "^20,1 Right Esc", 1, 0, 0, 0,
       [](Rig& rig) { rig.MouseBeforeCall(20, 1, kLeftButton); }},
  };
  for (const Case& c : cases) RunCase(c);
}

// Reports that reach the program in one read (over ssh, on a loaded
// machine, while it sleeps in a sound) choose what the same reports sent
// apart choose: each case runs batched ('+') and again one by one.
TEST(MenuMouse, ReportsInOneReadChooseWhatTheSameReportsApartChoose) {
  const Case cases[] = {
      {"drag onto an item and release in one read", "L3,1 L3,4 +^3,4", 1, 2, 0},
      {"press and release in one read", "L9,1 +^9,1 Enter", 2, 1, 0},
      {"two drags and a release in one read", "L3,1 L3,3 +L3,7 +^3,7", 1, 5, 0},
      {"press, drag and release in one read", "Enter L3,1 +L3,4 +^3,4", 1, 2, 0},
      {"a key and a press in one read", "Right +L3,1 L3,7 ^3,7", 1, 5, 0},
      {"a release refused on a disabled item, then a press in the same read",
       "L3,1 L3,6 +^3,6 +L3,7 ^3,7", 1, 5, 1},
      {"drag out of the drop-down and release there in one read", "L3,1 L3,4 L40,12 +^40,12", 1, 0,
       1},
  };
  for (const Case& c : cases) {
    RunCase(c);
    std::string apart = c.script;
    std::erase(apart, '+');
    Case one_by_one = c;
    one_by_one.script = apart.c_str();
    RunCase(one_by_one);
  }
}

TEST(MenuMouse, NothingHighlightedAfterEnteringOnTheGap) {
  Rig rig;
  rig.settings.close_on_exit = false;
  rig.MouseBeforeCall(20, 1, kLeftButton);
  rig.Script("^20,1 Freeze");
  rig.Call();
  EXPECT_EQ(Picture(rig.grid(), 1, 1, 2, 25),
            " File Options  Run   Help|nnnnnnnnnnnnnnnnnnnnnnnnn\n"
            ".........................|.........................\n");
  EXPECT_EQ(rig.item, 0);
  EXPECT_EQ(rig.ErrorSounds(), 1);
}

}  // namespace
}  // namespace menu_test

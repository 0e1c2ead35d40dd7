// Every key transition of the engine, on the mini table (menu_rig.h): File
// 1 New, 2 Open, 3 separator, 4 Save (disabled), 5 Exit (x); Options with
// toggles; Run without items; Help 1 About.
#include <gtest/gtest.h>

#include "tests/pulldown/menu_rig.h"

namespace menu_test {
namespace {

// No drop-down is open while these keys are read. A refused key sounds once and leaves the call
// running on the same title, so those scripts need a closing Esc. Esc is silent on the bar, so the
// single sound expected belongs to the refused key.
TEST(MenuKeys, BarMode) {
  // After the name and script come the title, item and error sounds expected, then optionally the
  // starting title, 1 if left out, and a change to the rig before the call. So "Right Esc", 1, 0,
  // 0, 4 starts on title 4 and must end on title 1 with no item and no sound.
  const Case cases[] = {
      {"Enter drops the title down with item 1", "Enter Enter", 1, 1, 0},
      {"Enter on a title without items chooses it", "Enter", 3, 0, 0, 3},
      {"Right moves to the next title", "Right Esc", 2, 0, 0},
      {"Right on the last title wraps to the first", "Right Esc", 1, 0, 0, 4},
      {"Left on the first title wraps to the last", "Left Esc", 4, 0, 0},
      {"Left then Enter drops the new title down", "Left Enter Enter", 4, 1, 0},
      {"Down is refused", "Down Esc", 1, 0, 1},
      {"Up is refused", "Up Esc", 1, 0, 1},
      {"Esc cancels silently", "Esc", 1, 0, 0},
      {"a hot letter drops its title down with item 1", "o Enter", 2, 1, 0},
      {"a hot letter in capitals does the same", "O Enter", 2, 1, 0},
      {"the hot letter of a title without items chooses it", "u", 3, 0, 0},
      {"a letter that is no hot letter is refused", "z Esc", 1, 0, 1},
      {"a shared hot letter opens the leftmost title", "e Enter", 1, 1, 0, 4,
       [](Rig& rig) {
         // Hot positions count from 1 within the title. The call starts on Help, so a search that
         // favoured the current title would end on 4 instead of 1.
         rig.table.title_hot_pos[1] = 4;  // filE
         rig.table.title_hot_pos[4] = 2;  // hElp
       }},
      {"only the first kMaxTitles runs are titles", "Left Esc", 10, 0, 0, 1,
       [](Rig& rig) { rig.bar = " A B C D E F G H I J K"; }},
      {"the eleventh run has no hot letter", "k Esc", 1, 0, 1, 1,
       [](Rig& rig) { rig.bar = " A B C D E F G H I J K"; }},
  };
  for (const Case& c : cases) RunCase(c);
}

// The letter with its top bit set, as an 8-bit meta key sends Alt+letter
// ("ó" for Alt+O), acts as the letter in either mode.
TEST(MenuKeys, MetaFormsOfLetters) {
  // The expected results equal those of the plain letters, including the one sound for a letter
  // that matches nothing.
  const Case cases[] = {
      {"on the bar it drops its title down", "Meta+o Enter", 2, 1, 0},
      {"in capitals the same", "Meta+O Enter", 2, 1, 0},
      {"one that is no hot letter is refused", "Meta+z Esc", 1, 0, 1},
      {"in a drop-down it chooses its item", "Enter Meta+x", 1, 5, 0},
      {"in another drop-down the same", "o Meta+b", 2, 2, 0},
  };
  for (const Case& c : cases) RunCase(c);
}

TEST(MenuKeys, DropDownMode) {
  const Case cases[] = {
      {"Enter chooses the current item", "Enter Down Enter", 1, 2, 0},
      {"Enter on a disabled item is refused", "Enter Down Down Enter Esc", 1, 0, 2},
      {"Right switches to the next drop-down, item 1", "Enter Right Enter", 2, 1, 0},
      {"Left on the first title wraps to the last", "Enter Left Enter", 4, 1, 0},
      {"Right on the last title wraps to the first", "Enter Right Down Enter", 1, 2, 0, 4},
      {"Right onto a title without items, then Enter chooses it", "Enter Right Right Enter", 3, 0,
       0},
      {"on a title without items Up and Down do nothing", "Enter Right Right Up Down Enter", 3, 0,
       0},
      {"on a title without items Esc cancels with the sound", "Enter Right Right Esc", 3, 0, 1},
      {"from a title without items Right drops the next down", "Enter Right Right Right Enter", 4,
       1, 0},
      {"Down skips the separator below", "o Down Down Enter", 2, 4, 0},
      {"Up skips the separator above", "o Down Down Up Enter", 2, 2, 0},
      {"Up on the first item wraps to the last", "Enter Up Enter", 1, 5, 0},
      {"Down on the last item wraps to the first", "Enter Up Down Enter", 1, 1, 0},
      {"a separator right behind a skipped one is not skipped", "Enter Down Down Enter", 1, 0, 0, 1,
       [](Rig& rig) { rig.table.item_text[1][4] = "~"; }},
      {"a separator reached by the wrap-around is not skipped", "Enter Up Enter", 1, 0, 0, 1,
       [](Rig& rig) { rig.table.item_text[1][5] = "~"; }},
      {"Up and Down in a one-item drop-down stay on it", "Enter Down Up Enter", 4, 1, 0, 4},
      {"Esc closes and cancels with the sound", "Enter Down Esc", 1, 0, 1},
      {"an item's hot letter chooses it", "Enter x", 1, 5, 0},
      {"an item's hot letter in capitals chooses it", "Enter X", 1, 5, 0},
      {"the hot letter of a disabled item is refused", "Enter s Esc", 1, 0, 2},
      {"a shared hot letter chooses the upper item", "Enter o", 1, 2, 0, 1,
       [](Rig& rig) {
         rig.table.item_text[1][5] = "Obey";
         rig.table.item_hot_pos[1][5] = 1;
       }},
      {"a title's hot letter is no item key", "Enter h Esc", 1, 0, 2},
      {"a letter that matches nothing is refused", "Enter q Enter", 1, 1, 1},
  };
  for (const Case& c : cases) RunCase(c);
}

TEST(MenuKeys, OtherExtendedKeysAreRefusedInBothModes) {
  for (const char* key : {"F1", "Home", "End", "PgUp", "PgDn", "Ins", "Del"}) {
    const std::string bar_mode = std::string(key) + " Esc";
    // Ends in Enter because Esc would add a sound of its own. Getting item 1 back also shows that
    // the key did not move the highlight, as End or PgDn might.
    const std::string drop_down = std::string("Enter ") + key + " Enter";
    RunCase({key, bar_mode.c_str(), 1, 0, 1});
    RunCase({key, drop_down.c_str(), 1, 1, 1});
  }
}

TEST(MenuKeys, NoSoundWhenSoundIsOff) {
  // With sound on, this script would sound four times: Down on the bar, Enter on the disabled
  // Save, its hot letter s, and Esc in the drop-down.
  RunCase({"refusals and Esc stay silent", "Down Enter Down Down Enter s Esc", 1, 0, 0, 1,
           [](Rig& rig) { rig.settings.sound_on = false; }});
}

}  // namespace
}  // namespace menu_test

// The menu engine: one blocking call that takes over the menu bar, drops
// menus down, follows keys and mouse and returns the chosen title and item.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "console/console.h"
#include "pulldown/menu_table.h"

namespace pulldown {

// Attribute bytes, background * 16 + foreground.
struct MenuAttrs {
  std::int16_t normal = 112;    // bar, frame, enabled items
  std::int16_t hot = 127;       // its foreground colours hot letters
  std::int16_t select = 7;      // highlighted title and item
  std::int16_t disabled = 120;  // disabled items
};

struct MenuSettings {
  std::int16_t bar_row = 1;
  std::int16_t bar_col = 1;  // of the bar text's first character
  MenuAttrs attrs;
  bool mouse_on = true;         // false: the engine never calls the mouse driver
  bool close_on_exit = true;    // the open drop-down goes before return
  std::int16_t box_effect = 4;  // OpenWindow's effect for drop-downs
  bool sound_on = true;         // ErrorSound is audible
};

// The title current when the call ended, and the item chosen or 0.
struct MenuChoice {
  std::int16_t menu = 0;
  std::int16_t item = 0;
};

// Runs one call from title start_menu; flash makes the chosen item flash
// three times. table's item texts are padded during the call and trimmed
// again before it returns; toggles of the chosen item's title may change.
// Returns only when no mouse button is down.
//
// menu_bar: titles are runs of non-blanks preceded by a blank, so the text
// starts with a blank; only the first kMaxTitles runs are titles. An
// item_count outside 0..kMaxItems counts as the nearer bound.
//
// While waiting for input the call sleeps in Console::WaitForInput. The bar
// is left as the call ended it (the current title highlighted); the caller
// repaints it.
//
// Failure: a title with items whose menu_width is below 2 raises the fatal
// "Illegal function call" during the set-up. Every base::FatalError
// leaving the call carries the module "PULLDOWN".
MenuChoice PullDown(console::Console& con, const std::string& menu_bar,
                    const MenuSettings& settings, MenuTable& table, std::int16_t start_menu,
                    bool flash);

// The form other callers use: the same call with its 21 arguments one by
// one, as words, and the seven arrays of the table (this system's shell
// calls the typed form above). The flags count as set when not 0, except
// CloseOnExit, which closes only when 1; a negative ChosenItem on entry asks
// for the flash. StartMenu is read on entry; ChosenMenu and ChosenItem
// receive the choice (the caller may pass one variable as both StartMenu
// and ChosenMenu). The seven arrays are the table's, read and written as
// PullDown above does.
inline void PullDown(
    console::Console& con, const std::string& MenuBar, std::int16_t BarRow, std::int16_t BarCol,
    std::int16_t NormalAttr, std::int16_t HotAttr, std::int16_t SelectAttr,
    std::int16_t DisabledAttr, decltype(MenuTable::title_hot_pos)& TitleHotPos,
    decltype(MenuTable::item_hot_pos)& ItemHotPos, decltype(MenuTable::menu_width)& MenuWidth,
    decltype(MenuTable::item_count)& ItemCount, decltype(MenuTable::item_text)& ItemText,
    decltype(MenuTable::item_enabled)& ItemEnabled, decltype(MenuTable::item_toggle)& ItemToggle,
    std::int16_t MouseOn, std::int16_t CloseOnExit, const std::int16_t& StartMenu,
    std::int16_t BoxEffect, std::int16_t SoundOn, std::int16_t& ChosenMenu,
    std::int16_t& ChosenItem) {
  const MenuSettings settings{
      .bar_row = BarRow,
      .bar_col = BarCol,
      .attrs = {.normal = NormalAttr,
                .hot = HotAttr,
                .select = SelectAttr,
                .disabled = DisabledAttr},
      .mouse_on = MouseOn != 0,
      .close_on_exit = CloseOnExit == 1,
      .box_effect = BoxEffect,
      .sound_on = SoundOn != 0,
  };
  MenuTable table{TitleHotPos, ItemHotPos, MenuWidth, ItemCount, ItemText, ItemEnabled, ItemToggle};
  // The engine writes the table's texts, hot positions, enabled flags and
  // toggles; they go back whether the call returns or fails.
  const auto give_back = [&] {
    ItemHotPos = table.item_hot_pos;
    ItemText = table.item_text;
    ItemEnabled = table.item_enabled;
    ItemToggle = table.item_toggle;
  };
  MenuChoice choice;
  try {
    choice = PullDown(con, MenuBar, settings, table, StartMenu, ChosenItem < 0);
  } catch (...) {
    give_back();
    throw;
  }
  give_back();
  ChosenMenu = choice.menu;
  ChosenItem = choice.item;
}

}  // namespace pulldown

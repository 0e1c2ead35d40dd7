// The menu engine: one blocking call that takes over the menu bar, drops
// menus down, follows keys and mouse and returns the chosen title and item.
#pragma once

#include <cstdint>
#include <string>

#include "console/console.h"
#include "pulldown/menu_table.h"

namespace pulldown {

struct MenuAttrs {
  std::int16_t NormalAttr = 112;    // bar, frame, enabled items
  std::int16_t HotAttr = 127;       // its foreground colours hot letters
  std::int16_t SelectAttr = 7;      // highlighted title and item
  std::int16_t DisabledAttr = 120;  // disabled items
};

struct MenuSettings {
  std::int16_t BarRow = 1;
  std::int16_t BarCol = 1;
  MenuAttrs attrs;
  std::int16_t MouseOn = 1;      // 0: the engine never calls the mouse driver
  std::int16_t CloseOnExit = 1;  // 1: the open drop-down goes before return
  std::int16_t BoxEffect = 4;    // OpenWindow's effect for drop-downs
  std::int16_t SoundOn = 1;      // non-zero: ErrorSound is audible
};

// menu is both StartMenu (in) and ChosenMenu (out): the caller's one menu
// number variable. ChosenItem: in, negative asks for the chosen item to
// flash; out, the chosen item or 0. table's item texts are padded during the
// call and trimmed again before it returns; toggles of the chosen item's
// title may change. Returns only when no mouse button is down.
//
// MenuBar: titles are runs of non-blanks preceded by a blank, so the text
// starts with a blank; only the first kMaxTitles runs are titles. An
// ItemCount outside 0..kMaxItems counts as the nearer bound.
//
// While waiting for input the call sleeps in Console::WaitForInput. The bar
// is left as the call ended it (the current title highlighted); the caller
// repaints it.
//
// Failure: a title with items whose MenuWidth is below 2 raises the fatal
// "Illegal function call" during the set-up. Every console::FatalError
// leaving the call carries the module "PULLDOWN".
void PullDown(console::Console& con, const std::string& MenuBar,
              const MenuSettings& settings, MenuTable& table, std::int16_t& menu,
              std::int16_t& ChosenItem);

}  // namespace pulldown

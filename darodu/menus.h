// The menus of this system, defined once: every item with the title it drops
// down from and what choosing it does. The bar text, the menu table and the
// shell's dispatch are all made from this list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "clients/actions.h"
#include "pulldown/menu_table.h"

namespace darodu {

// What choosing an item does: a client action, after which the main screen
// is built anew, or the end of the program.
using ClientAction = void (*)(clients::ActionContext&);
struct QuitProgram {};
using MenuAction = std::variant<ClientAction, QuitProgram>;

// One item of a menu. Entries with the same title, one after another, make
// that title's menu, in their order; the titles stand on the bar in the
// order they first appear. A title is written with blanks, which the bar
// shows as "." (a blank there ends the title). The hot letter of a title is
// its first letter.
struct MenuEntry {
  std::string_view title;
  std::string_view item;
  MenuAction action;
  std::int16_t hot_pos = 1;  // of the item's text; 0 none
  bool enabled = true;
  pulldown::Toggle toggle = pulldown::Toggle::kPlain;
};

inline constexpr MenuEntry kMenus[] = {
    {"Add a Client", "Add a New Client", clients::AddClient},
    {"Remove a Client", "Remove a Client", clients::RemoveClient},
    {"Search for Client", "Search by Name", clients::SearchClient},
    {"Print Form", "Print Form", clients::PrintForm},
    {"QUIT", "Quit", QuitProgram{}},
};

// The number of titles of a list: one for every run of entries under the
// same title.
constexpr int CountTitles(std::span<const MenuEntry> menus) {
  int titles = 0;
  for (std::size_t e = 0; e < menus.size(); ++e) {
    if (e == 0 || menus[e].title != menus[e - 1].title) ++titles;
  }
  return titles;
}

inline constexpr int kMenuTitles = CountTitles(kMenus);
static_assert(kMenuTitles <= pulldown::kMaxTitles, "the bar holds at most 10 titles");

// Whether no title has more items than a drop-down holds.
constexpr bool ItemsFit(std::span<const MenuEntry> menus) {
  std::size_t items = 0;
  for (std::size_t e = 0; e < menus.size(); ++e) {
    items = e != 0 && menus[e].title == menus[e - 1].title ? items + 1 : 1;
    if (items > static_cast<std::size_t>(pulldown::kMaxItems)) return false;
  }
  return true;
}
static_assert(ItemsFit(kMenus), "a drop-down holds at most 15 items");

inline constexpr std::size_t kMenuBarWidth = 80;
inline constexpr std::size_t kMenuTitleGap = 4;

// Whether the titles fit on the bar as MenuBarText lays them out, with at
// least one blank before the last.
constexpr bool TitlesFit(std::span<const MenuEntry> menus) {
  std::size_t used = 0;
  std::size_t last = 0;
  for (std::size_t e = 0; e < menus.size(); ++e) {
    if (e != 0 && menus[e].title == menus[e - 1].title) continue;
    used += last == 0 ? 0 : kMenuTitleGap + last;
    last = menus[e].title.size();
  }
  return used + 1 + last + kMenuTitleGap <= kMenuBarWidth;
}
static_assert(TitlesFit(kMenus), "the titles do not fit on the bar");

// The bar over the menus, 80 characters: each title after four blanks, the
// last title at the right end with four blanks after it. Throws
// std::logic_error when the titles do not fit.
std::string MenuBarText(std::span<const MenuEntry> menus);
// This system's bar.
const std::string& MenuBar();

// Fills the table's entries for the titles of menus, resetting every
// element they cover (toggles included): the item count, a width one cell
// more than the longest item (which leaves the blank before each item), and
// every item's text, hot letter, enabled flag and toggle. Entries of other
// titles stay as they are. Throws std::logic_error for menus of more titles
// or items than the table holds.
void FillMenuTable(std::span<const MenuEntry> menus, pulldown::MenuTable& table);

// The action of item `item` (from 1) of title `menu` (from 1), or nullptr
// when there is no such item: nothing was chosen.
const MenuAction* ActionOf(std::span<const MenuEntry> menus, int menu, int item);

}  // namespace darodu

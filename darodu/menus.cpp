#include "darodu/menus.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace darodu {
namespace {

// The titles in bar order, spelt as the bar shows them.
std::vector<std::string> BarTitles(std::span<const MenuEntry> menus) {
  std::vector<std::string> titles;
  for (std::size_t e = 0; e < menus.size(); ++e) {
    if (e != 0 && menus[e].title == menus[e - 1].title) continue;
    std::string title(menus[e].title);
    std::replace(title.begin(), title.end(), ' ', '.');
    titles.push_back(std::move(title));
  }
  return titles;
}

}  // namespace

std::string MenuBarText(std::span<const MenuEntry> menus) {
  const std::vector<std::string> titles = BarTitles(menus);
  std::string bar;
  for (std::size_t t = 0; t + 1 < titles.size(); ++t) {
    bar.append(kMenuTitleGap, ' ');
    bar += titles[t];
  }
  if (!titles.empty()) {
    // Checked before the subtraction below, which is unsigned and would wrap for an overlong
    // title.
    if (!TitlesFit(menus)) throw std::logic_error("menus: the titles do not fit on the bar");
    // With "QUIT" last, the bar is padded to 80 - 4 - 4 = 72 characters.
    bar.resize(kMenuBarWidth - kMenuTitleGap - titles.back().size(), ' ');
    bar += titles.back();
  }
  bar.resize(kMenuBarWidth, ' ');
  return bar;
}

const std::string& MenuBar() {
  static const std::string bar = MenuBarText(kMenus);
  return bar;
}

void FillMenuTable(std::span<const MenuEntry> menus, pulldown::MenuTable& table) {
  if (CountTitles(menus) > pulldown::kMaxTitles || !ItemsFit(menus)) {
    throw std::logic_error("menus: more titles or items than the menu table holds");
  }
  int t = 0;
  int i = 0;
  for (std::size_t e = 0; e < menus.size(); ++e) {
    const MenuEntry& entry = menus[e];
    if (e == 0 || entry.title != menus[e - 1].title) {
      ++t;
      i = 0;
      table.menu_width[t] = 0;
    }
    ++i;
    table.item_count[t] = static_cast<std::int16_t>(i);
    const auto width = static_cast<std::int16_t>(entry.item.size() + 1);
    table.menu_width[t] = std::max(table.menu_width[t], width);
    table.item_text[t][i] = std::string(entry.item);
    table.item_hot_pos[t][i] = entry.hot_pos;
    table.item_enabled[t][i] = entry.enabled ? pulldown::kEnabled : pulldown::kDisabled;
    table.set_toggle(t, i, entry.toggle);
  }
}

const MenuAction* ActionOf(std::span<const MenuEntry> menus, int menu, int item) {
  int t = 0;
  int i = 0;
  for (std::size_t e = 0; e < menus.size(); ++e) {
    if (e == 0 || menus[e].title != menus[e - 1].title) {
      ++t;
      i = 0;
    }
    ++i;
    // Both counters are at least 1 here, so a menu or item of 0 gives nullptr.
    if (t == menu && i == item) return &menus[e].action;
  }
  return nullptr;
}

}  // namespace darodu

// The menu table: everything that drops down under the titles of the bar.
//
// Indexed [title][item] from 1; index 0 of every dimension stays 0 (or the
// empty text). The t-th title of the menu bar owns entry t.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace pulldown {

inline constexpr int kMaxTitles = 10;
inline constexpr int kMaxItems = 15;

struct MenuTable {
  // Position of title t's hot letter within the title, 1 = its first letter.
  std::array<std::int16_t, kMaxTitles + 1> TitleHotPos{};
  // Position of the hot letter in the item's text, 0 = none. The second
  // bound is 20 although items stop at 15.
  std::array<std::array<std::int16_t, 21>, kMaxTitles + 1> ItemHotPos{};
  // Cells of every item line between the frame columns.
  std::array<std::int16_t, kMaxTitles + 1> MenuWidth{};
  // Items under title t; 0 = the title is a command of its own.
  std::array<std::int16_t, kMaxTitles + 1> ItemCount{};
  // Item texts; "~..." is a separator.
  std::array<std::array<std::string, kMaxItems + 1>, kMaxTitles + 1> ItemText{};
  // 1 = can be chosen, 0 = disabled.
  std::array<std::array<std::int16_t, kMaxItems + 1>, kMaxTitles + 1> ItemEnabled{};
  // 0 plain, +-1 check, +-2 radio; positive = on.
  std::array<std::array<std::int16_t, kMaxItems + 1>, kMaxTitles + 1> ItemToggle{};
};

}  // namespace pulldown

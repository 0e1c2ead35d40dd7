// The menu definition rows made from the menus (menus.h), and the reader
// that loads a menu table from them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "darodu/menus.h"
#include "pulldown/menu_table.h"

namespace darodu {

// Reads values one after another from rows of comma-separated values: texts
// in double quotes, numbers bare, blanks around values ignored. Reading past
// the last value, or a value of the wrong kind, is a fault in the rows
// themselves and throws std::logic_error.
class MenuRowReader {
 public:
  explicit MenuRowReader(std::vector<std::string_view> rows);
  std::int16_t ReadNumber();
  std::string ReadText();

 private:
  std::string_view NextValue();
  std::vector<std::string_view> rows_;
  std::size_t row_ = 0;
  std::size_t pos_ = 0;
};

// The rows of menus: for each title a row with its item count and width,
// then a row per item with text, hot letter position, enabled and toggle.
// A drop-down is one cell wider than its longest item, which leaves the
// blank before each item.
std::vector<std::string> MenuRows(std::span<const MenuEntry> menus);
// The rows of this system's menus.
const std::vector<std::string_view>& SystemMenuRows();

// Loads the first `titles` menus' rows into table, resetting every element
// the rows cover.
void LoadMenuTable(MenuRowReader& reader, int titles, pulldown::MenuTable& table);

}  // namespace darodu

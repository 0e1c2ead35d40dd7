// The menu table read from menu definition rows: the form for a caller that
// keeps its menus as text rather than as a list in code. (This system's
// shell fills its table straight from its list, darodu/menus.h.)
//
// For each title a row with its item count and width, then a row per item
// with its text, hot letter position, enabled flag and toggle, e.g. for a
// title of two items:
//   2, 12
//   "Open", 1, 1, 0
//   "Find a name", 6, 0, 1
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pulldown/menu_table.h"

namespace pulldown {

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

// Loads the first `titles` menus' rows into table, resetting every element
// the rows cover. More than kMaxTitles titles, or an item count outside
// 0..kMaxItems, throws std::logic_error.
void LoadMenuTable(MenuRowReader& reader, int titles, MenuTable& table);

}  // namespace pulldown

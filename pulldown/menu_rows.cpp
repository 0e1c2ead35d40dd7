#include "pulldown/menu_rows.h"

#include <charconv>
#include <stdexcept>

namespace pulldown {
namespace {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

MenuRowReader::MenuRowReader(std::vector<std::string_view> rows) : rows_(std::move(rows)) {}

// A value runs to the next comma outside double quotes, or to the row's end.
std::string_view MenuRowReader::NextValue() {
  while (row_ < rows_.size() && pos_ > rows_[row_].size()) {
    ++row_;
    pos_ = 0;
  }
  if (row_ >= rows_.size()) throw std::logic_error("menu rows: read past the last value");
  std::string_view row = rows_[row_];
  std::size_t end = pos_;
  bool quoted = false;
  while (end < row.size() && (quoted || row[end] != ',')) {
    if (row[end] == '"') quoted = !quoted;
    ++end;
  }
  std::string_view value = TrimBlanks(row.substr(pos_, end - pos_));
  pos_ = end + 1;  // past the comma, or past the end: the next read moves on
  return value;
}

std::int16_t MenuRowReader::ReadNumber() {
  std::string_view value = NextValue();
  std::int16_t number = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc() || end != value.data() + value.size()) {
    throw std::logic_error("menu rows: not a number: " + std::string(value));
  }
  return number;
}

std::string MenuRowReader::ReadText() {
  std::string_view value = NextValue();
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
    throw std::logic_error("menu rows: not a quoted text: " + std::string(value));
  }
  return std::string(value.substr(1, value.size() - 2));
}

void LoadMenuTable(MenuRowReader& reader, int titles, MenuTable& table) {
  if (titles > kMaxTitles) throw std::logic_error("menu rows: more titles than the table holds");
  for (int t = 1; t <= titles; ++t) {
    table.item_count[t] = reader.ReadNumber();
    table.menu_width[t] = reader.ReadNumber();
    if (table.item_count[t] < 0 || table.item_count[t] > kMaxItems) {
      throw std::logic_error("menu rows: too many items under one title");
    }
    for (int i = 1; i <= table.item_count[t]; ++i) {
      table.item_text[t][i] = reader.ReadText();
      table.item_hot_pos[t][i] = reader.ReadNumber();
      table.item_enabled[t][i] = reader.ReadNumber();
      table.item_toggle[t][i] = reader.ReadNumber();
    }
  }
}

}  // namespace pulldown

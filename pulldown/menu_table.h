// The menu table: everything that drops down under the titles of the bar.
//
// Indexed [title][item] from 1; index 0 of every dimension stays 0 (or the
// empty text). The t-th title of the menu bar owns entry t.
//
// Between engine calls the item texts hold no surrounding blanks. During a
// call each text of a title on the bar is its padded line: exactly
// menu_width[t] characters, one blank, the trimmed text cut to
// menu_width[t] - 1 characters, blanks up to the width. So with width 6, " Open  " stays
// "Open" between calls and is " Open " during one; "Save as" becomes
// " Save " and is stored as "Save" afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace pulldown {

inline constexpr int kMaxTitles = 10;
inline constexpr int kMaxItems = 15;

// An item's on/off mark, as item_toggle holds it: 0 plain, +-1 check, +-2
// radio; positive = on. Any other value is kept as it is: positive shows the
// mark, and choosing the item negates it as for a check item.
enum class Toggle : std::int16_t {
  kRadioOff = -2,
  kCheckOff = -1,
  kPlain = 0,
  kCheckOn = 1,
  kRadioOn = 2,
};
constexpr bool IsOn(Toggle toggle) { return static_cast<std::int16_t>(toggle) > 0; }
// The state after choosing a check item: on becomes off and off on.
constexpr Toggle Flipped(Toggle toggle) {
  return static_cast<Toggle>(static_cast<std::int16_t>(-static_cast<std::int16_t>(toggle)));
}

// item_enabled values. An item is drawn disabled only at kDisabled and can
// be chosen (by its hot letter or a release on it) only at kEnabled.
inline constexpr std::int16_t kDisabled = 0;
inline constexpr std::int16_t kEnabled = 1;
// item_hot_pos value of an item without a hot letter.
inline constexpr std::int16_t kNoHotLetter = 0;

// An item text starting with this character is a separator line. The
// engine gives a separator no hot letter and no toggle and enables it, so
// that choosing it ends the call with no item.
inline constexpr char kSeparatorMark = '~';

struct MenuTable {
  // Position of title t's hot letter within the title, 1 = its first letter.
  std::array<std::int16_t, kMaxTitles + 1> title_hot_pos{};
  // Position of the hot letter in the item's text, 0 = none. The second
  // bound is 20 although items stop at 15.
  std::array<std::array<std::int16_t, 21>, kMaxTitles + 1> item_hot_pos{};
  // Cells of every item line between the frame columns; at least 2 for a
  // title with items (the engine's call fails with "Illegal function call"
  // otherwise).
  std::array<std::int16_t, kMaxTitles + 1> menu_width{};
  // Items under title t; 0 = the title is a command of its own.
  std::array<std::int16_t, kMaxTitles + 1> item_count{};
  // Item texts; "~..." is a separator. (Empty without an initializer: clang
  // 14 crashes on "{}" for a nested array of strings.)
  std::array<std::array<std::string, kMaxItems + 1>, kMaxTitles + 1> item_text;
  // 1 = can be chosen, 0 = disabled.
  std::array<std::array<std::int16_t, kMaxItems + 1>, kMaxTitles + 1> item_enabled{};
  // 0 plain, +-1 check, +-2 radio; positive = on (Toggle).
  std::array<std::array<std::int16_t, kMaxItems + 1>, kMaxTitles + 1> item_toggle{};

  // The same element typed. Pre: 0 <= t <= kMaxTitles, 0 <= i <= kMaxItems.
  Toggle toggle(int t, int i) const { return static_cast<Toggle>(item_toggle[t][i]); }
  void set_toggle(int t, int i, Toggle value) {
    item_toggle[t][i] = static_cast<std::int16_t>(value);
  }
};

}  // namespace pulldown

// The number and tab formats that the screen and the printer share, so that
// a form prints as it shows.
#pragma once

#include <cstdint>
#include <string>

namespace base {

// " 5 ", "-12 ": sign position, digits, one trailing blank.
inline std::string NumberText(std::int16_t number) {
  std::string text(1, number < 0 ? '-' : ' ');
  text += std::to_string(number < 0 ? -static_cast<int>(number) : static_cast<int>(number));
  text += ' ';
  return text;
}

// The column a tab to column goes to on a line of width columns: columns
// past the width wrap around it, and anything below 1 is column 1.
inline int TabStop(int column, int width) { return (column < 1 ? 0 : column - 1) % width + 1; }

}  // namespace base

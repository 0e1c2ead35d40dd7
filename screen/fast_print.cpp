#include <cstdint>

#include "screen/detail.h"
#include "screen/screen.h"

namespace screen {

void VideoKind(console::Console& con, std::int16_t& kind) { kind = con.IsColour() ? 4 : 0; }

void FastPrint(console::Console& con, std::string_view text, std::int16_t row, std::int16_t col,
               std::int16_t attr) {
  backend::CellGrid& grid = con.grid();
  const std::uint8_t a = detail::LowByte(attr);
  // Cells are consecutive in screen memory, 80 to a row: a text runs on at
  // column 1 of the next row. Only the cells of the screen itself are written,
  // so a text starting before the first cell or reaching past the last
  // loses those characters.
  const long first = (static_cast<long>(row) - 1) * backend::kColumns + (col - 1);
  const long last = static_cast<long>(grid.rows()) * backend::kColumns;
  for (long i = first < 0 ? -first : 0; i < static_cast<long>(text.size()); ++i) {
    const long cell = first + i;
    if (cell >= last) break;
    detail::Put(grid, static_cast<int>(cell / backend::kColumns),
                static_cast<int>(cell % backend::kColumns),
                static_cast<std::uint8_t>(text[static_cast<std::size_t>(i)]), a);
  }
}

}  // namespace screen

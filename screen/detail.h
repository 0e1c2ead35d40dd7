// What the screen routines share among themselves: clipped cell access by
// 0-based row and column (a cell off the screen is neither written nor read,
// which is how every routine here keeps to the screen whatever its arguments
// say) and the push that SaveRegion and OpenWindow have in common.
#pragma once

#include <algorithm>
#include <cstdint>

#include "backend/cell.h"
#include "console/console.h"
#include "screen/screen.h"

namespace screen::detail {

inline bool OnScreen(const backend::CellGrid& grid, int row0, int col0) {
  return grid.Contains(row0 + 1, col0 + 1);
}

inline void Put(backend::CellGrid& grid, int row0, int col0, std::uint8_t ch, std::uint8_t attr) {
  if (OnScreen(grid, row0, col0)) grid.at(row0 + 1, col0 + 1) = backend::Cell{ch, attr};
}

inline void PutChar(backend::CellGrid& grid, int row0, int col0, std::uint8_t ch) {
  if (OnScreen(grid, row0, col0)) grid.at(row0 + 1, col0 + 1).ch = ch;
}

inline void PutAttr(backend::CellGrid& grid, int row0, int col0, std::uint8_t attr) {
  if (OnScreen(grid, row0, col0)) grid.at(row0 + 1, col0 + 1).attr = attr;
}

// The part of rows first0 .. first0 + count - 1 (or columns) on the screen,
// as a half-open range, so that loops over a huge rectangle stay short.
struct Span {
  int begin, end;
};
inline Span RowsOnScreen(const backend::CellGrid& grid, int first0, int count) {
  return {std::max(first0, 0), std::min(first0 + count, grid.rows())};
}
inline Span ColumnsOnScreen(const backend::CellGrid& grid, int first0, int count) {
  return {std::max(first0, 0), std::min(first0 + count, grid.columns())};
}

// cols cells of one row from col0 on, all the same.
inline void PutRun(backend::CellGrid& grid, int row0, int col0, int cols, std::uint8_t ch,
                   std::uint8_t attr) {
  const Span span = ColumnsOnScreen(grid, col0, cols);
  for (int c = span.begin; c < span.end; ++c) Put(grid, row0, c, ch, attr);
}

inline std::uint8_t LowByte(std::int16_t value) {
  return static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) & 0xFF);
}

inline std::uint8_t HighByte(std::int16_t value) {
  return static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) >> 8);
}

// Pushes the rectangle rows top0..bottom0, columns left0..right0 (0-based,
// inclusive, any values) as SaveRegion describes, flagged for the closing
// sweep or not.
void PushRegion(console::Console& con, int top0, int left0, int bottom0, int right0, bool flagged,
                SavedRegionStack& stack);

}  // namespace screen::detail

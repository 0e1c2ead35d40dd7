// The text screen as the program sees it: a grid of code page 437 cells.
#pragma once

#include <cstdint>
#include <vector>

namespace backend {

inline constexpr int kColumns = 80;

// One screen cell: a code page 437 character and an attribute byte
// (background * 16 + foreground; bit 3 bright foreground, bit 7 blink).
struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// kColumns x rows cells, rows and columns 1-based at this interface.
// Invariant: cells().size() == rows() * kColumns.
class CellGrid {
 public:
  explicit CellGrid(int rows = 25, Cell fill = {});

  int rows() const { return rows_; }
  int columns() const { return kColumns; }
  bool Contains(int row, int col) const {
    return row >= 1 && row <= rows_ && col >= 1 && col <= kColumns;
  }
  // Pre: Contains(row, col).
  Cell& at(int row, int col) { return cells_[Index(row, col)]; }
  const Cell& at(int row, int col) const { return cells_[Index(row, col)]; }
  void Fill(Cell cell);
  const std::vector<Cell>& cells() const { return cells_; }
  friend bool operator==(const CellGrid&, const CellGrid&) = default;

 private:
  std::size_t Index(int row, int col) const {
    return static_cast<std::size_t>((row - 1) * kColumns + (col - 1));
  }
  int rows_;
  std::vector<Cell> cells_;
};

}  // namespace backend

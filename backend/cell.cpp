#include "backend/cell.h"

#include <algorithm>

namespace backend {

CellGrid::CellGrid(int rows, Cell fill)
    : rows_(rows), cells_(static_cast<std::size_t>(rows) * kColumns, fill) {}

void CellGrid::Fill(Cell cell) { std::ranges::fill(cells_, cell); }

}  // namespace backend

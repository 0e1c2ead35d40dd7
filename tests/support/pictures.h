// Screen pictures for tests: a rectangle of the grid as text, one line a
// row, so that a failing comparison shows the screen.
//
// Characters: printable ASCII as itself, everything else as '?', except the
// box-drawing and block characters of code page 437, which are drawn with
// ASCII stand-ins: single lines as + - |, double lines as # = H, blocks as @.
// Attributes: two hex digits a cell, cells separated by blanks.
#pragma once

#include <string>

#include "backend/cell.h"

namespace testing_support {

// Rows top..bottom, columns left..right (1-based, inclusive).
std::string Text(const backend::CellGrid& grid, int top, int left, int bottom, int right);
std::string Attrs(const backend::CellGrid& grid, int top, int left, int bottom, int right);
// One row's characters from column left to right as raw code page 437 bytes.
std::string RowBytes(const backend::CellGrid& grid, int row, int left = 1, int right = 80);

}  // namespace testing_support

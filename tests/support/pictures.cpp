#include "tests/support/pictures.h"

#include <cstdio>

namespace testing_support {
namespace {

char StandIn(std::uint8_t ch) {
  if (ch >= 0x20 && ch < 0x7F) return static_cast<char>(ch);
  switch (ch) {
    case 0x00: return ' ';
    case 0xDA:
    case 0xBF:
    case 0xC0:
    case 0xD9:
    case 0xC3:
    case 0xB4:
    case 0xC2:
    case 0xC1:
    case 0xC5: return '+';
    case 0xC4: return '-';
    case 0xB3: return '|';
    case 0xC9:
    case 0xBB:
    case 0xC8:
    case 0xBC:
    case 0xD5:
    case 0xB8:
    case 0xD4:
    case 0xBE:
    case 0xD6:
    case 0xB7:
    case 0xD3:
    case 0xBD:
    case 0xB5:
    case 0xC6: return '#';
    case 0xCD: return '=';
    case 0xBA: return 'H';
    case 0xDB:
    case 0xDC:
    case 0xDF: return '@';
    default: return '?';
  }
}

}  // namespace

std::string Text(const backend::CellGrid& grid, int top, int left, int bottom, int right) {
  std::string out;
  for (int r = top; r <= bottom; ++r) {
    for (int c = left; c <= right; ++c) out += StandIn(grid.at(r, c).ch);
    out += '\n';
  }
  return out;
}

std::string Attrs(const backend::CellGrid& grid, int top, int left, int bottom, int right) {
  std::string out;
  char hex[4];
  for (int r = top; r <= bottom; ++r) {
    for (int c = left; c <= right; ++c) {
      std::snprintf(hex, sizeof hex, "%02X", grid.at(r, c).attr);
      if (c > left) out += ' ';
      out += hex;
    }
    out += '\n';
  }
  return out;
}

std::string RowBytes(const backend::CellGrid& grid, int row, int left, int right) {
  std::string out;
  for (int c = left; c <= right; ++c) out += static_cast<char>(grid.at(row, c).ch);
  return out;
}

}  // namespace testing_support

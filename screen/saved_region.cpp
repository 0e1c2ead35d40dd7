#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "screen/detail.h"
#include "screen/screen.h"

namespace screen {
namespace {

constexpr std::size_t kTrailerBytes = 6;
// The count is kept in a 16-bit word, so a larger total would wrap when stored.
constexpr long kMaxUsed = 0xFFFF;
// The closing sweep: divisors 100, 200, ..., 1000, each held this long.
constexpr long kSweepToneIterations = 2560;

std::uint16_t ReadWord(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

void WriteWord(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t word) {
  bytes[at] = static_cast<std::uint8_t>(word & 0xFF);
  bytes[at + 1] = static_cast<std::uint8_t>(word >> 8);
}

std::uint16_t Corner(int row0, int col0) {
  return static_cast<std::uint16_t>(((row0 & 0xFF) << 8) | (col0 & 0xFF));
}

// The restored cells are shown before the first tone starts.
void ClosingSweep(console::Console& con) {
  devices::Speaker& speaker = con.speaker();
  con.Present();
  const std::uint8_t state = speaker.SpeakerState();
  for (std::uint16_t divisor = 100; divisor <= 1000; divisor += 100) {
    speaker.StartTimerTone(divisor);
    speaker.BusyWait(kSweepToneIterations);
  }
  speaker.RestoreSpeaker(state);
}

}  // namespace

namespace detail {

void PushRegion(console::Console& con, int top0, int left0, int bottom0, int right0, bool flagged,
                SavedRegionStack& stack) {
  const std::span<std::uint8_t> bytes = stack.bytes();
  if (bytes.size() < 2) return;
  const backend::CellGrid& grid = con.grid();

  int t = std::max(top0, 0);
  int l = std::max(left0, 0);
  int b = std::min(bottom0, grid.rows() - 1);
  int r = std::min(right0, grid.columns() - 1);
  if (t > b || l > r) {
    // Nothing of it on the screen: no cells, and a trailer that reads as
    // 0 x 0 (rows 0..255 give 256 rows, which 8 bits make 0).
    t = 0;
    l = 0;
    b = 0xFF;
    r = 0xFF;
  }
  const int rows = (b - t + 1) & 0xFF;
  const int cols = (r - l + 1) & 0xFF;
  const long size = static_cast<long>(rows) * cols * 2 + static_cast<long>(kTrailerBytes);
  const long used = stack.used();
  if (used + size > kMaxUsed || 2 + used + size > static_cast<long>(bytes.size())) return;

  std::size_t at = 2 + static_cast<std::size_t>(used);
  for (int row = t; row < t + rows; ++row) {
    for (int col = l; col < l + cols; ++col) {
      const backend::Cell& cell = grid.at(row + 1, col + 1);
      bytes[at++] = cell.ch;
      bytes[at++] = cell.attr;
    }
  }
  WriteWord(bytes, at, Corner(t, l));
  WriteWord(bytes, at + 2, Corner(b, r));
  WriteWord(bytes, at + 4, flagged ? 1 : 0);
  WriteWord(bytes, 0, static_cast<std::uint16_t>(used + size));
}

}  // namespace detail

void SaveRegion(console::Console& con, std::int16_t top, std::int16_t left, std::int16_t bottom,
                std::int16_t right, SavedRegionStack& stack) {
  // For example top 0103h and left 0105h mean row 3, column 5, flagged.
  const bool flagged = detail::HighByte(top) == 1 && detail::HighByte(left) == 1;
  detail::PushRegion(con, detail::LowByte(top) - 1, detail::LowByte(left) - 1, bottom - 1,
                     right - 1, flagged, stack);
}

void RestoreRegion(console::Console& con, SavedRegionStack& stack) {
  const std::span<std::uint8_t> bytes = stack.bytes();
  const std::size_t used = stack.used();
  if (used == 0) return;
  if (used < kTrailerBytes || 2 + used > bytes.size()) return;

  const std::size_t trailer = 2 + used - kTrailerBytes;
  const std::uint16_t top_left = ReadWord(bytes, trailer);
  const std::uint16_t bottom_right = ReadWord(bytes, trailer + 2);
  const std::uint16_t flag = ReadWord(bytes, trailer + 4);
  const int top0 = top_left >> 8;
  const int left0 = top_left & 0xFF;
  const int rows = ((bottom_right >> 8) - top0 + 1) & 0xFF;
  const int cols = ((bottom_right & 0xFF) - left0 + 1) & 0xFF;
  const std::size_t cell_bytes =
      static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols) * 2;
  if (cell_bytes > used - kTrailerBytes) return;

  const std::size_t start = trailer - cell_bytes;
  backend::CellGrid& grid = con.grid();
  std::size_t at = start;
  for (int row = top0; row < top0 + rows; ++row) {
    for (int col = left0; col < left0 + cols; ++col, at += 2) {
      detail::Put(grid, row, col, bytes[at], bytes[at + 1]);
    }
  }
  WriteWord(bytes, 0, static_cast<std::uint16_t>(start - 2));
  if (flag != 0) ClosingSweep(con);
}

}  // namespace screen

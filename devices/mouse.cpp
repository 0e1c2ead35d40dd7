#include "devices/mouse.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "backend/cell.h"

namespace devices {
namespace {

constexpr std::uint8_t kButtonBits = 0x07;  // left, right, middle
constexpr std::uint16_t kDefaultScreenMask = 0x77FF;
constexpr std::uint16_t kDefaultPointerMask = 0x7700;

std::int16_t PixelOf(int cell) { return static_cast<std::int16_t>((cell - 1) * kCellPixels); }

// The centre of the screen: column 41 and, on 25 rows, row 13 (x 320, y 96
// in the published functions' pixels).
constexpr int kCentreCol = backend::kColumns / 2 + 1;
int CentreRow(int rows) { return rows / 2 + 1; }

}  // namespace

int PixelToCell(std::int16_t pixels) {
  int quotient = pixels / kCellPixels;
  int remainder = pixels % kCellPixels;
  if (remainder < 0) {
    remainder += kCellPixels;
    --quotient;
  }
  int cell = quotient + 1;
  if (remainder > kCellPixels / 2 || (remainder == kCellPixels / 2 && cell % 2 != 0)) ++cell;
  return cell;
}

MouseDriver::MouseDriver(bool present, int screen_rows)
    : present_(present),
      rows_(std::max(screen_rows, 1)),
      col_(kCentreCol),
      row_(CentreRow(rows_)) {}

void MouseDriver::Reset() {
  if (!present_) return;
  if (!reported_) {
    col_ = kCentreCol;
    row_ = CentreRow(rows_);
  }
  hidden_ = 1;
  presses_ = {};
  releases_ = {};
  screen_mask_ = kDefaultScreenMask;
  pointer_mask_ = kDefaultPointerMask;
}

void MouseDriver::ShowPointer() {
  if (present_ && hidden_ > 0) --hidden_;
}

void MouseDriver::HidePointer() {
  if (present_ && hidden_ < std::numeric_limits<int>::max()) ++hidden_;
}

MouseStatus MouseDriver::Status() const {
  if (!present_) return {};
  return {buttons_, col_, row_};
}

int MouseDriver::TakeCount(Counters& counters, MouseButton button) {
  if (!present_) return 0;
  Counter& counter = counters[static_cast<std::size_t>(button)];
  return std::exchange(counter.count, std::int16_t{0});
}

void MouseDriver::SetTextPointer(std::uint16_t screen_mask, std::uint16_t pointer_mask) {
  if (!present_) return;
  screen_mask_ = screen_mask;
  pointer_mask_ = pointer_mask;
}

void MouseDriver::Call(std::int16_t& ax, std::int16_t& bx, std::int16_t& cx, std::int16_t& dx) {
  if (!present_) return;
  switch (ax) {
    case 0:
      Reset();
      ax = -1;
      bx = 3;
      break;
    case 1: ShowPointer(); break;
    case 2: HidePointer(); break;
    case 3:
      bx = buttons_;
      cx = PixelOf(col_);
      dx = PixelOf(row_);
      break;
    case 5:
    case 6: {
      Counters& counters = ax == 5 ? presses_ : releases_;
      ax = buttons_;
      // A button number outside 0-2 names no button: it answers no count
      // and the current position, so that a caller reading BX as a count
      // never sees its own button number as one.
      if (bx < 0 || bx > 2) {
        bx = 0;
        cx = PixelOf(col_);
        dx = PixelOf(row_);
        break;
      }
      const Counter& counter = counters[static_cast<std::size_t>(bx)];
      cx = PixelOf(counter.col);
      dx = PixelOf(counter.row);
      bx = static_cast<std::int16_t>(TakeCount(counters, static_cast<MouseButton>(bx)));
      break;
    }
    case 10:  // BX 0: software text pointer; a hardware cursor is not offered
      if (bx == 0) SetTextPointer(static_cast<std::uint16_t>(cx), static_cast<std::uint16_t>(dx));
      break;
    default: break;
  }
}

void MouseDriver::Apply(const backend::MouseEvent& event) {
  if (!present_) return;
  reported_ = true;
  col_ = std::clamp(event.col, 1, backend::kColumns);
  row_ = std::clamp(event.row, 1, rows_);
  const std::uint8_t now = event.buttons & kButtonBits;
  const std::uint8_t changed = now ^ buttons_;
  for (std::size_t b = 0; b < 3; ++b) {
    const std::uint8_t bit = static_cast<std::uint8_t>(1U << b);
    if ((changed & bit) == 0) continue;
    Counter& counter = (now & bit) != 0 ? presses_[b] : releases_[b];
    if (counter.count < std::numeric_limits<std::int16_t>::max()) ++counter.count;
    counter.col = col_;
    counter.row = row_;
  }
  buttons_ = now;
}

void MouseDriver::SetScreenRows(int rows) {
  rows_ = std::max(rows, 1);
  row_ = std::min(row_, rows_);
}

std::optional<MouseDriver::Pointer> MouseDriver::VisiblePointer() const {
  if (!present_ || hidden_ != 0) return std::nullopt;
  return Pointer{row_, col_, screen_mask_, pointer_mask_};
}

}  // namespace devices

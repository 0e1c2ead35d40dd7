#include "devices/mouse.h"

#include <algorithm>
#include <limits>

#include "backend/cell.h"

namespace devices {
namespace {

constexpr std::uint8_t kButtonBits = 0x07;  // left, right, middle
constexpr std::uint16_t kDefaultScreenMask = 0x77FF;
constexpr std::uint16_t kDefaultPointerMask = 0x7700;

std::int16_t PixelOf(int cell) { return static_cast<std::int16_t>((cell - 1) * kCellPixels); }

// The centre of the screen, on a cell boundary: x 320 and, on 25 rows,
// y 96 (row 13).
std::int16_t CentreX() { return static_cast<std::int16_t>(backend::kColumns * kCellPixels / 2); }
std::int16_t CentreY(int rows) {
  return static_cast<std::int16_t>((rows * kCellPixels / 2) / kCellPixels * kCellPixels);
}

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
    : present_(present), rows_(std::max(screen_rows, 1)), x_(CentreX()), y_(CentreY(rows_)) {}

void MouseDriver::Call(std::int16_t& ax, std::int16_t& bx, std::int16_t& cx, std::int16_t& dx) {
  if (!present_) return;
  switch (ax) {
    case 0:  // reset: hidden once, counts cleared, default masks
      // The terminal's pointer stays where it is: only before its first
      // report is the position the centre.
      if (!reported_) {
        x_ = CentreX();
        y_ = CentreY(rows_);
      }
      hidden_ = 1;
      presses_ = {};
      releases_ = {};
      screen_mask_ = kDefaultScreenMask;
      pointer_mask_ = kDefaultPointerMask;
      ax = -1;
      bx = 3;
      break;
    case 1:  // show: one level less hidden, never below visible
      if (hidden_ > 0) --hidden_;
      break;
    case 2:  // hide
      if (hidden_ < std::numeric_limits<int>::max()) ++hidden_;
      break;
    case 3:
      bx = buttons_;
      cx = x_;
      dx = y_;
      break;
    case 5:
    case 6: {
      const bool presses = ax == 5;
      // A button number outside 0-2 names no button: it answers no
      // presses and the current position, so that a caller reading BX as a
      // count never sees its own button number as one.
      ax = buttons_;
      if (bx < 0 || bx > 2) {
        bx = 0;
        cx = x_;
        dx = y_;
        break;
      }
      Counter& counter = (presses ? presses_ : releases_)[static_cast<std::size_t>(bx)];
      bx = counter.count;
      cx = counter.x;
      dx = counter.y;
      counter.count = 0;
      break;
    }
    case 10:  // BX 0: software text pointer; a hardware cursor is not offered
      if (bx == 0) {
        screen_mask_ = static_cast<std::uint16_t>(cx);
        pointer_mask_ = static_cast<std::uint16_t>(dx);
      }
      break;
    default:
      break;
  }
}

void MouseDriver::Apply(const backend::MouseEvent& event) {
  if (!present_) return;
  reported_ = true;
  x_ = PixelOf(std::clamp(event.col, 1, backend::kColumns));
  y_ = PixelOf(std::clamp(event.row, 1, rows_));
  const std::uint8_t now = event.buttons & kButtonBits;
  const std::uint8_t changed = now ^ buttons_;
  for (std::size_t b = 0; b < 3; ++b) {
    const std::uint8_t bit = static_cast<std::uint8_t>(1U << b);
    if ((changed & bit) == 0) continue;
    Counter& counter = (now & bit) != 0 ? presses_[b] : releases_[b];
    if (counter.count < std::numeric_limits<std::int16_t>::max()) ++counter.count;
    counter.x = x_;
    counter.y = y_;
  }
  buttons_ = now;
}

void MouseDriver::SetScreenRows(int rows) {
  rows_ = std::max(rows, 1);
  y_ = std::min(y_, PixelOf(rows_));
}

std::optional<MouseDriver::Pointer> MouseDriver::VisiblePointer() const {
  if (!present_ || hidden_ != 0) return std::nullopt;
  return Pointer{PixelToCell(y_), PixelToCell(x_), screen_mask_, pointer_mask_};
}

}  // namespace devices

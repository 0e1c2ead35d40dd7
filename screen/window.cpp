#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#include "screen/detail.h"
#include "screen/screen.h"

namespace screen {
namespace {

enum Edge : std::size_t {
  kTopLeft,
  kTop,
  kTopRight,
  kRight,
  kBottomRight,
  kBottom,
  kBottomLeft,
  kLeft
};

// Clockwise from the top-left corner, code page 437.
constexpr std::array<FrameTable, 6> kFrames = {{
    {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20},  // 0 blank
    {0xC9, 0xCD, 0xBB, 0xBA, 0xBC, 0xCD, 0xC8, 0xBA},  // 1 double
    {0xDA, 0xC4, 0xBF, 0xB3, 0xD9, 0xC4, 0xC0, 0xB3},  // 2 single
    {0xD5, 0xCD, 0xB8, 0xB3, 0xBE, 0xCD, 0xD4, 0xB3},  // 3 double across, single down
    {0xD6, 0xC4, 0xB7, 0xBA, 0xBD, 0xC4, 0xD3, 0xBA},  // 4 single across, double down
    {0xDB, 0xDF, 0xDB, 0xDB, 0xDB, 0xDC, 0xDB, 0xDB},  // 5 solid block
}};

constexpr std::uint8_t kBlank = 0x20;
constexpr std::uint8_t kShadowAttr = 0x08;

// Sound modes, the low byte of the sound argument.
constexpr std::uint8_t kSoundTones = 1;
constexpr std::uint8_t kSoundBeep = 2;
constexpr std::uint8_t kSoundBell = 3;

// Counted waits, in busy-wait iterations (devices::kBusyWaitIteration each).
constexpr long kToneStepHalf = 2048;
constexpr long kBeepLength = 1600;
constexpr std::uint16_t kBeepDivisor = 880;
// An exploding window's draw step paces itself by blanking its box's second
// row 51 - rows times. Rewriting a row of cells is about as long as one
// iteration of the counted waits, so one blanking counts as one iteration.
constexpr int kPacingRows = 51;
constexpr long kBlankingLength = 1;
constexpr int kFirstDivisor = 800;
constexpr int kDivisorStep = 100;

struct Markers {
  std::uint8_t left, right;
};

// The characters either side of a title. The solid style's depend on the
// position as given (its absolute value): upper half blocks up to 3, lower
// above it, so a position of 7 or more, though placed like 1 in the top
// edge, has lower half blocks.
Markers TitleMarkers(int style, int pos, const FrameTable& frame) {
  switch (style) {
    case 0: return {kBlank, kBlank};
    case 1:
    case 3: return {0xB5, 0xC6};  // double across
    case 2:
    case 4: return {0xB4, 0xC3};  // single across
    case 5: return pos <= 3 ? Markers{0xDF, 0xDF} : Markers{0xDC, 0xDC};
    default: return {frame[kTop], frame[kTop]};
  }
}

bool HasShadow(int effect) { return effect >= 2 && effect <= 5; }
bool ShadowAbove(int effect) { return effect == 2 || effect == 3; }
bool ShadowLeft(int effect) { return effect == 2 || effect == 5; }

// One window being drawn: its rectangle, its frame and, while it explodes,
// the run of tones.
class BoxDrawing {
 public:
  BoxDrawing(console::Console& con, const WindowOptions& window)
      : con_(con),
        window_(window),
        frame_(window.style >= 0 && window.style <= 5
                   ? kFrames[static_cast<std::size_t>(window.style)]
                   : window.custom_frame),
        attr_(detail::LowByte(window.attr)),
        sound_(detail::LowByte(window.sound)),
        explodes_(window.effect < 0),
        effect_(std::abs(static_cast<int>(window.effect))),
        top0_(window.top - 1),
        left0_(window.left - 1),
        bottom0_(window.bottom - 1),
        right0_(window.right - 1),
        h_(bottom0_ - top0_ + 1),
        w_(right0_ - left0_ + 1) {}

  void Draw() {
    // An inverted rectangle has no cells to draw: only its sounds remain.
    if (h_ >= 1 && w_ >= 1) {
      if (explodes_) Explode();
      DrawStep(top0_, left0_, bottom0_, right0_);
      if (HasShadow(effect_)) PaintShadow();
      if (!window_.title.empty()) PlaceTitle();
      // The last step of an explosion is shown as it ends, like the others.
      if (explodes_) con_.Present();
    }
    devices::Speaker& speaker = con_.speaker();
    if (sound_ == kSoundBeep) {
      con_.Present();
      const std::uint8_t state = speaker.SpeakerState();
      speaker.StartTimerTone(kBeepDivisor);
      speaker.BusyWait(kBeepLength);
      speaker.RestoreSpeaker(state);
    }
    if (sound_ == kSoundBell) speaker.Bell();
    if (sound_ == kSoundTones && explodes_ && divisor_ != 0) {
      do ToneStep();
      while (divisor_ >= 0);
    }
  }

 private:
  // The box grows from the centre cell by a sixth of the window a step;
  // each side is taken over as soon as it passes its test, and the box is
  // drawn only once all four have passed.
  void Explode() {
    const int row_step = std::max(h_ / 6, 1);
    const int col_step = std::max(w_ / 6, 1);
    int top = (top0_ + bottom0_) / 2;
    int left = (left0_ + right0_) / 2;
    int bottom = top;
    int right = left;
    divisor_ = kFirstDivisor;
    DrawStep(top, left, bottom, right);
    for (;;) {
      if (top - row_step <= top0_) return;
      top -= row_step;
      if (left - col_step <= left0_) return;
      left -= col_step;
      if (bottom + row_step >= bottom0_) return;
      bottom += row_step;
      if (right + col_step >= right0_) return;
      right += col_step;
      DrawStep(top, left, bottom, right);
    }
  }

  void DrawStep(int top, int left, int bottom, int right) {
    backend::CellGrid& grid = con_.grid();
    const int rows = bottom - top + 1;
    const int cols = right - left + 1;
    // Only an exploding window is seen between its steps, so only its
    // steps are paced. Any other window reaches the terminal whole, in one
    // frame, and a pause before it would only delay it.
    const int blankings = kPacingRows - rows;
    if (explodes_ && blankings > 0) {
      if (rows >= 2) detail::PutRun(grid, top + 1, left, cols, kBlank, attr_);
      con_.speaker().BusyWait(blankings * kBlankingLength);
    }
    ToneStep();
    const detail::Span span = detail::RowsOnScreen(grid, top, rows);
    for (int row = span.begin; row < span.end; ++row) {
      detail::PutRun(grid, row, left, cols, kBlank, attr_);
    }
    ToneStep();
    if (rows < 2) return;
    detail::PutRun(grid, top, left, cols, frame_[kTop], attr_);
    detail::PutRun(grid, bottom, left, cols, frame_[kBottom], attr_);
    for (int row = span.begin; row < std::min(span.end, bottom); ++row) {
      detail::Put(grid, row, left, frame_[kLeft], attr_);
      detail::Put(grid, row, right, frame_[kRight], attr_);
    }
    // Left corners first: in a box one column wide the right-hand ones win.
    detail::Put(grid, top, left, frame_[kTopLeft], attr_);
    detail::Put(grid, bottom, left, frame_[kBottomLeft], attr_);
    detail::Put(grid, top, right, frame_[kTopRight], attr_);
    detail::Put(grid, bottom, right, frame_[kBottomRight], attr_);
    // The framed box is shown before the next step's pacing blanks a row
    // across it.
    if (explodes_) con_.Present();
  }

  // Nothing at all unless the window explodes; silent (but as long) unless
  // the sound mode asks for tones.
  void ToneStep() {
    if (!explodes_) return;
    devices::Speaker& speaker = con_.speaker();
    divisor_ -= kDivisorStep;
    const std::uint8_t state = speaker.SpeakerState();
    con_.Present();
    // Below 0 the divisor is taken as unsigned: -100 is 65,436, about 18 Hz.
    if (sound_ == kSoundTones) speaker.StartTimerTone(static_cast<std::uint16_t>(divisor_));
    speaker.BusyWait(kToneStepHalf);
    speaker.RestoreSpeaker(state);
    speaker.BusyWait(kToneStepHalf);
  }

  // The window's outline shifted by one row and two columns, where it does
  // not overlap the window: a strip of w cells above or below and a strip of
  // h rows by 2 columns beside it. Only the attribute changes.
  void PaintShadow() {
    backend::CellGrid& grid = con_.grid();
    const bool above = ShadowAbove(effect_);
    const bool left = ShadowLeft(effect_);
    const int strip_row = above ? top0_ - 1 : bottom0_ + 1;
    const int strip_col = left ? left0_ - 2 : left0_ + 2;
    const detail::Span across = detail::ColumnsOnScreen(grid, strip_col, w_);
    for (int col = across.begin; col < across.end; ++col) {
      detail::PutAttr(grid, strip_row, col, kShadowAttr);
    }
    const int side_row = above ? top0_ - 1 : top0_ + 1;
    const int side_col = left ? left0_ - 2 : right0_ + 1;
    const detail::Span down = detail::RowsOnScreen(grid, side_row, h_);
    for (int row = down.begin; row < down.end; ++row) {
      detail::PutAttr(grid, row, side_col, kShadowAttr);
      detail::PutAttr(grid, row, side_col + 1, kShadowAttr);
    }
  }

  // Marker, title, marker in the top or bottom edge. The markers replace
  // frame characters and keep the cell's attribute; the title is not cut to
  // the frame, only to the screen.
  void PlaceTitle() {
    int pos = window_.title_pos;
    std::uint8_t title_attr = attr_;
    if (pos < 0) {
      pos = -pos;
      // Foreground and background swapped: the foreground's intensity bit
      // is dropped and the blink bit becomes the new intensity bit.
      title_attr = static_cast<std::uint8_t>((attr_ & 0x07) << 4 | attr_ >> 4);
    }
    const auto [marker, right_marker] = TitleMarkers(window_.style, pos, frame_);
    if (pos < 1 || pos > 6) pos = 1;

    const long len = static_cast<long>(window_.title.size());
    long offset = 2;
    if (pos == 2 || pos == 5) offset = w_ / 2 - (len + 2) / 2;
    if (pos == 3 || pos == 6) offset = w_ - len - 4;
    const int row = pos <= 3 ? top0_ : bottom0_;
    const long start = left0_ + offset;
    backend::CellGrid& grid = con_.grid();
    // Columns beyond the screen on either side all clip alike.
    auto col_of = [](long col) { return static_cast<int>(std::clamp(col, -1L, 80L)); };
    detail::PutChar(grid, row, col_of(start), marker);
    const long first = std::max(0L, -start - 1);
    for (long i = first; i < len && start + 1 + i < backend::kColumns; ++i) {
      detail::Put(grid, row, col_of(start + 1 + i),
                  static_cast<std::uint8_t>(window_.title[static_cast<std::size_t>(i)]),
                  title_attr);
    }
    detail::PutChar(grid, row, col_of(start + 1 + len), right_marker);
  }

  console::Console& con_;
  const WindowOptions& window_;
  const FrameTable frame_;
  const std::uint8_t attr_;
  const std::uint8_t sound_;
  const bool explodes_;
  const int effect_;
  const int top0_, left0_, bottom0_, right0_;
  const int h_, w_;
  int divisor_ = 0;  // the tone divisor, stepped by every tone step
};

}  // namespace

void OpenWindow(console::Console& con, const WindowOptions& window, SavedRegionStack& stack) {
  int top = window.top;
  int left = window.left;
  int bottom = window.bottom;
  int right = window.right;
  const int effect = std::abs(static_cast<int>(window.effect));
  if (HasShadow(effect)) {
    if (ShadowAbove(effect)) --top;
    else ++bottom;
    if (ShadowLeft(effect)) left -= 2;
    else right += 2;
  }
  top = std::max(top, 1);
  left = std::max(left, 1);
  const bool flagged = detail::LowByte(window.sound) == kSoundTones && window.effect < 0;
  detail::PushRegion(con, top - 1, left - 1, bottom - 1, right - 1, flagged, stack);
  DrawBox(con, window);
}

void DrawBox(console::Console& con, const WindowOptions& window) { BoxDrawing(con, window).Draw(); }

}  // namespace screen

// Turns a frame into the bytes that bring a terminal from what it shows to
// the new frame: only the cells that changed, with the fewest cursor moves
// and colour changes. Pure, so that its output is tested byte for byte and
// measured by the benchmarks.
#pragma once

#include <optional>
#include <string>

#include "console/backend.h"
#include "console/cell.h"

namespace console {

struct TerminalCaps {
  int colours = 16;  // 8: bright foregrounds fall back to bold
  int rows = 25;     // the terminal's size; a smaller one shows what fits
  int cols = 80;
};

class Renderer {
 public:
  explicit Renderer(TerminalCaps caps);

  // The terminal's contents are unknown (start-up, resize, resume): the next
  // frame is sent whole.
  void Invalidate(TerminalCaps caps);
  // The bytes for the frame; afterwards the renderer takes it as shown.
  std::string Render(const Frame& frame);

 private:
  TerminalCaps caps_;
  std::optional<CellGrid> shown_;
  // The terminal's state after the last bytes sent.
  int cur_row_ = 0, cur_col_ = 0;  // 0: unknown
  int attr_ = -1;                  // -1: unknown
  bool cursor_visible_ = false;
};

}  // namespace console

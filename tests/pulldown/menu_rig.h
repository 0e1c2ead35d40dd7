// A menu engine on the headless back end: a console, a menu table, the
// call's settings and a script of keys and mouse reports, plus a compact
// picture of the bar and drop-downs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/keys.h"
#include "console/console.h"
#include "pulldown/menu_table.h"
#include "pulldown/pull_down.h"
#include "tests/support/headless/headless_backend.h"

namespace menu_test {

// Scan codes of extended keys.
using namespace backend::keys;

// Button bits.
inline constexpr std::uint8_t kNone = 0;
inline constexpr std::uint8_t kLeftButton = 1;
inline constexpr std::uint8_t kRightButton = 2;
inline constexpr std::uint8_t kMiddleButton = 4;

// The background the rig paints below the bar: '.' in 17h.
inline constexpr backend::Cell kBackground{'.', 0x17};

// Keeps every frame the console presents, so that a test can follow what
// was on the screen during the call; runs a test's step just before a given
// scripted event is handed out.
class RecordingBackend : public headless::HeadlessBackend {
 public:
  void Present(const backend::Frame& frame) override;
  std::optional<backend::InputEvent> NextEvent(
      std::optional<backend::Clock::time_point> deadline) override;
  void PutBack(backend::InputEvent event) override;
  std::vector<backend::CellGrid> frames;
  // Keyed by the 0-based number of the scripted event.
  std::map<std::size_t, std::function<void()>> before_event;

 private:
  std::size_t handed_out_ = 0;
};

// The test table "mini", on the bar " File Options  Run   Help":
//   title 1 File, highlight columns 1-6 (column 6 shared with Options),
//     width 8, drop-down columns 1-10, items on rows 3-7:
//     1 "New" (N), 2 " Open " (O; stored with blanks around), 3 separator
//     (its row asks for hot letter 2, disabled, toggle 1), 4 "Save"
//     disabled (S), 5 "Exit" (x, hot position 2);
//   title 2 Options, columns 6-14, width 9, drop-down columns 6-16, rows
//     3-8: 1 "Wrap" check on, 2 "Bold" check off, 3 separator, 4 "Left"
//     radio on, 5 "Right" radio off, 6 "Centre" radio off (hot letters W,
//     B, L, R, C);
//   title 3 Run, columns 15-19, no items (hot letter u, position 2);
//   column 20 belongs to no title;
//   title 4 Help, columns 21-25 (ends the bar), width 7, drop-down columns
//     21-29, row 3: 1 "About" (A).
// Settings: the shell's attributes, BoxEffect 4, sound, mouse, CloseOnExit 1.
void LoadMini(std::string& bar, pulldown::MenuTable& table);
// This system's bar and menu rows.
void LoadSystem(std::string& bar, pulldown::MenuTable& table);

enum class Menus { kMini, kSystem };

class Rig {
 public:
  explicit Rig(Menus menus = Menus::kMini);
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  RecordingBackend& in() { return *backend_; }
  console::Console& con() { return *con_; }
  const backend::CellGrid& grid() const { return con_->grid(); }

  // --- Script: each event 20 ms after the previous one, so that every wait
  // of the engine takes in exactly one.
  Rig& Keys(std::string_view typed);
  Rig& Key(std::uint8_t scan);
  Rig& Mouse(int col, int row, std::uint8_t buttons);
  Rig& Press(int col, int row) { return Mouse(col, row, kLeftButton); }
  Rig& Drag(int col, int row) { return Mouse(col, row, kLeftButton); }
  Rig& Release(int col, int row) { return Mouse(col, row, kNone); }
  Rig& Click(int col, int row) { return Press(col, row).Release(col, row); }
  // A left click at (col, row) that the mouse driver counts between two
  // passes, as a driver counting in interrupts does, before the next
  // scripted event arrives: that event's pass finds the release counted.
  Rig& DriverClick(int col, int row);
  // Cancels in either mode without drawing anything, so that with
  // CloseOnExit 0 the screen stays as the events before it left it.
  Rig& RightClick(int col = 80, int row = 25) {
    return Mouse(col, row, kRightButton).Mouse(col, row, kNone);
  }
  // A mouse state in effect before the call, as the shell's polling saw it.
  // Pre: nothing scripted yet.
  void MouseBeforeCall(int col, int row, std::uint8_t buttons);

  // The same from a compact script, tokens separated by blanks:
  //   Enter Esc Up Down Left Right F1 Home End PgUp PgDn Ins Del
  //   x        any other single character: typed
  //   Lc,r     left button down at column c, row r (a press, or a drag)
  //   ^c,r     every button up at c, r
  //   Bn:c,r   the buttons n (bits) at c, r
  //   Tc,r     DriverClick(c, r)
  //   Meta+c   the letter c with its top bit set ("á" for a), as an 8-bit
  //            meta key sends Alt+c
  //   Freeze   RightClick()
  //   +token   the event arrives together with the one before, in the same
  //            read from the terminal (no time between them)
  // For example "L3,1 L3,4 ^3,4": press on a title, drag to row 4, release;
  // "L3,1 L3,4 +^3,4": the drag and the release in one read.
  Rig& Script(std::string_view script);

  // PullDown with bar, settings, table, menu and item.
  void Call();

  // Frequencies of the tones started, in order.
  std::vector<double> ToneStarts() const;
  // 700 Hz then 880 Hz.
  int ErrorSounds() const;

  std::string bar;
  pulldown::MenuTable table;
  pulldown::MenuSettings settings;
  std::int16_t menu = 1;
  std::int16_t item = 0;

 private:
  // The gap before the next scripted event, kGap unless it comes together
  // with the one before.
  std::chrono::milliseconds NextGap();
  bool together_ = false;
  RecordingBackend* backend_;  // owned by con_
  std::size_t scripted_ = 0;   // events scripted so far
  std::unique_ptr<console::Console> con_;
};

// One scripted call on the mini table and what it must give: the results,
// the number of error sounds, and that the call took in the whole script
// (it neither ended early nor asked for more).
struct Case {
  const char* name;
  const char* script;
  std::int16_t menu;
  std::int16_t item;
  int sounds;
  std::int16_t start = 1;                // StartMenu
  std::function<void(Rig&)> setup = {};  // before the script
  std::function<void(Rig&)> check = {};  // after the call
};
// Runs one case, reporting failures under its name and script.
void RunCase(const Case& c);

// A rectangle of the grid, one line a row: the characters (the stand-ins of
// tests/support/pictures.h, '*' for the on-mark, code 7), '|', then one
// letter an attribute:
//   .  17h the rig's background   n  70h normal      h  7Fh hot letter
//   s  07h selected               H  0Fh hot letter on selected
//   d  78h disabled               _  08h shadow      ?  anything else
// For example the top of the mini table's File drop-down, columns 1-12,
// with "Open" highlighted and the shadow on the right:
//   "+--------+..|nnnnnnnnnn..\n"
//   "| New    |..|nnhnnnnnnn__\n"
//   "| Open   |..|nsHssssssn__\n"
std::string Picture(const backend::CellGrid& grid, int top, int left, int bottom, int right);
// What Picture shows of rows lines of cols background cells.
std::string Untouched(int rows, int cols);

}  // namespace menu_test

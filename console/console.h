// The console: the text screen with its cursor, colours and scrolling text
// window, prompted line input, the key queue and shift state, the clock tick
// counter, the command tail, and the devices behind them (mouse driver,
// speaker), over one back end.
//
// Every other layer reaches the terminal only through this class. Drawing
// changes the cell grid; the grid reaches the terminal when the program next
// waits (WaitForInput, a key read by PromptedInput, a counted wait), in one
// frame.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/backend.h"
#include "backend/cell.h"
#include "base/error.h"
#include "devices/mouse.h"
#include "devices/speaker.h"

namespace console {

// The Alt bit of the PC's first shift-state byte (ShiftState).
inline constexpr std::uint8_t kShiftAlt = 0x08;

// How long a key typed together with Alt keeps its Alt press waiting
// (AltPressed), so that a polling loop sees the press before the key.
inline constexpr std::chrono::milliseconds kAltChordHold{150};

// A press whose release never comes (a report cut short or pasted, a release
// outside the window) must not hold the keyboard: a key while a button is
// down counts as the release first when it is Esc or an Alt chord, or when
// no mouse report has come for this long. Sooner, any other key goes with
// the button held, as a key typed while dragging does.
inline constexpr std::chrono::seconds kLostReleaseAfter{1};

class Console {
 public:
  // command_tail: the arguments as typed, joined by blanks.
  // Pre: backend is not null.
  Console(std::unique_ptr<backend::Backend> backend, std::string_view command_tail);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // --- Screen -------------------------------------------------------------
  // Either colour may be left out and keeps its value. Foreground 0 to 31
  // (16 to 31 blink), background 0 to 15 (8 to 15 show as 0 to 7), else
  // "Illegal function call".
  void SetColors(std::optional<int> foreground, std::optional<int> background = {});
  // Either coordinate may be left out and keeps its value. The row must lie
  // in the text window or be the last row, the column 1 to 80, else
  // "Illegal function call".
  void MoveCursor(std::optional<int> row, std::optional<int> col = {});
  void ClearScreen();
  // columns must be 80, rows 25, 43 or 50, else "Illegal function call".
  // A change clears the screen, homes the cursor and resets the text window.
  void SetScreenSize(int columns, int rows);
  // The C + 1 rule: after column 80 the cursor rests at column 81 and the
  // next character first ends the line. Codes 7, 9 to 13 and 28 to 31 act
  // as controls (console.cpp lists them); every other code is a glyph.
  void PrintText(std::string_view text);
  // Prints every byte as its glyph, control codes included (0Ch as ♀, 07h
  // as •), with the C + 1 rule: data is shown as data, never acted on.
  void PrintGlyphs(std::string_view bytes);
  // NumberText: " 5 ", "-12 ".
  void PrintNumber(std::int16_t number);
  void EndLine();
  void TabTo(int column);

  // Shows prompt and "? ", reads an edited line, ends the line and parses
  // the answer; a refused answer shows "Redo from start" (after "Overflow"
  // for an integer out of range) and asks again. While the line is read the
  // back end knows a line is being typed (Backend::SetLineInput), and
  // pasted text goes into the line as typed text would.
  void PromptedInput(std::string_view prompt, std::string& answer);
  void PromptedInput(std::string_view prompt, std::int16_t& answer);

  int rows() const { return grid_.rows(); }
  backend::CursorPos cursor() const { return cursor_; }
  // The cell grid, written directly by the screen routines. Writes outside
  // the grid are the caller's fault; use Contains() first.
  backend::CellGrid& grid() { return grid_; }
  const backend::CellGrid& grid() const { return grid_; }
  bool IsColour() const;

  // --- Keyboard -----------------------------------------------------------
  // At once: "" when no key waits, one character, or "\0" + scan code for an
  // extended key.
  std::string ReadKey();
  // The same key as a value: nullopt when none waits.
  std::optional<backend::KeyEvent> TakeKey();
  bool KeyWaiting() const { return !keys_.empty(); }
  // Discards every waiting key, except a key typed together with Alt whose
  // Alt press opens the menu: that one is kept once. Keys the back end has
  // received but no wait has taken in yet are waiting keys too.
  void FlushKeys();

  // --- Alt ----------------------------------------------------------------
  // Whether an Alt press waits to be used: the bare Alt key went down (where
  // the back end reports it) or a key came typed together with Alt within
  // the last kAltChordHold, and nothing has used the press since.
  bool AltPressed();
  // The press is used: Alt reads as released until it goes down again. The
  // menu engine uses it at every pass, whether it acts on it or not.
  void UseAltPress();
  // The form other callers use: the PC's first shift-state byte, with
  // kShiftAlt set while AltPressed(), the other bits as last written.
  std::uint8_t ShiftState();
  // The form other callers use: overwrites the first shift byte; without
  // kShiftAlt it uses the Alt press. The second one (the PC's extended
  // shift byte) is nothing this program reads again, so it is not kept.
  void SetShiftState(std::uint8_t first, std::uint8_t second);

  // --- Clock and waiting --------------------------------------------------
  // Clock ticks since start-up, 1,193,182 / 65,536 a second, monotonic.
  std::uint32_t Ticks();
  // The moment at which Ticks() reaches tick, so that a wait for the clock
  // can sleep until the counter changes instead of polling it.
  backend::Clock::time_point TickTime(std::uint64_t tick) const {
    return start_ + static_cast<backend::Clock::rep>(tick) * devices::kTick;
  }
  backend::Clock::time_point Now();
  // Shows the screen, then sleeps until something of the input may have
  // changed: at least one event was taken in, or until passed. A button
  // change or an Alt press is taken in alone: it ends the wait when it comes
  // first and is left in the back end's queue for the next one when other
  // events came before it. So is the key of an Alt chord after other events.
  // Without until it waits for ever for input.
  void WaitForInput(std::optional<backend::Clock::time_point> until = {});
  // Hands the grid, with the pointer and during prompted input the cursor,
  // to the back end, which sends what changed since its last frame.
  void Present();

  // --- Devices ------------------------------------------------------------
  devices::MouseDriver& mouse() { return mouse_; }
  devices::Speaker& speaker() { return speaker_; }
  backend::Backend& backend() { return *backend_; }

  // --- Program ------------------------------------------------------------
  // The arguments joined by blanks, leading blanks removed, a-z upper-cased.
  const std::string& CommandTail() const { return command_tail_; }
  // The fatal error report at the cursor, in the colours set, or 7 on 0
  // where those show the same colour fore and back: a line end,
  // error.ReportLine(), a line end, the lines of a device's reason (one
  // that concerns no data file), each followed by a line end, a further
  // line end, "Hit any key to return to system", then after a short pause
  // one key, and a line end. The caller then ends the program.
  void ShowFatalReport(const base::FatalError& error);

 private:
  struct QueuedKey {
    backend::KeyEvent key;
    bool keep_at_flush = false;  // an Alt chord key, until one FlushKeys
  };
  // Applies one event; true when it must be seen alone (a button change, an
  // Alt press), after which a wait stops taking events in.
  bool Take(const backend::InputEvent& event);
  bool MustBeSeenAlone(const backend::InputEvent& event) const;
  bool IsAltChord(const backend::InputEvent& event) const;
  // Whether key stands for the release of the buttons down (kLostReleaseAfter).
  bool EndsPress(const backend::KeyEvent& key) const;
  void ChordFromMeta(QueuedKey& queued);
  // The next event the back end has received, without waiting.
  std::optional<backend::InputEvent> NextReady() { return backend_->NextEvent(backend_->Now()); }
  void Put(std::uint8_t ch);
  void PutGlyph(std::uint8_t ch);
  void ScrollWindow();
  std::string ReadLine();
  backend::KeyEvent NextKey();
  void ShowRedo();
  // The prompt and "? ", then the line typed, ended.
  std::string AskLine(std::string_view prompt);
  std::uint8_t Attr() const;
  backend::Cell Blank() const { return backend::Cell{' ', Attr()}; }

  std::unique_ptr<backend::Backend> backend_;
  std::string command_tail_;
  backend::CellGrid grid_;
  backend::CursorPos cursor_{1, 1};
  int foreground_ = 7;
  int background_ = 0;
  std::optional<backend::CursorPos> edit_cursor_;  // set during prompted input only
  bool resized_ = false;                           // a ResizeEvent came in this wait
  backend::CellGrid frame_;                        // scratch: grid_ with the pointer
  std::deque<QueuedKey> keys_;                     // the keyboard queue
  std::uint8_t shift1_ = 0;                        // first shift byte as last written
  bool alt_held_ = false;  // the bare Alt key went down and was not used yet
  backend::Clock::time_point last_mouse_report_{};  // when the last one was taken in
  backend::Clock::time_point alt_chord_until_{};
  backend::Clock::time_point start_;
  devices::MouseDriver mouse_;
  devices::Speaker speaker_;
};

}  // namespace console

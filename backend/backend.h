// The platform adapter behind the console: a screen that shows frames, a
// source of input events, a clock, the bell and a tone generator.
//
// Two back ends implement it: the terminal (terminal_backend.h) and the
// headless one that tests script (headless_backend.h). The console (console.h)
// holds exactly one and is the only caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>

#include "backend/cell.h"

namespace backend {

using Clock = std::chrono::steady_clock;

// A key as the PC keyboard queue holds it. ch == 0 marks an extended key
// whose scan code (keys.h names them) is in scan. alt is set for a key
// typed together with Alt: the console turns it into an Alt press followed
// by the key.
//
// text is set for a character typed as text beyond ASCII, and for every
// character pasted: ch is then its code page 437 byte, 0 when it has none.
// Such a key is never a control key, even where its byte is a control code
// (the glyph ♥ is 03h): prompted input stores it, or a stand-in, and
// ReadKey passes on only its bytes 80h-FFh.
//
// pasted marks a character that came in a paste the terminal marked as one
// (bracketed paste): prompted input takes it as typed, and nothing else
// takes it as a key, so that pasted text cannot choose from a menu.
struct KeyEvent {
  std::uint8_t ch = 0;
  std::uint8_t scan = 0;
  bool alt = false;
  char32_t text = 0;
  bool pasted = false;
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// Where the pointer is and which buttons are down after a mouse report:
// 1-based cell, buttons bit 0 left, bit 1 right, bit 2 middle. Wheel reports
// never become events.
struct MouseEvent {
  int col = 1;
  int row = 1;
  std::uint8_t buttons = 0;
  friend bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

// The bare Alt key went down or up. Only back ends that can see modifier
// keys on their own send it (the progressive keyboard protocol, the Linux
// virtual console's shift state).
struct AltEvent {
  bool held = false;
  friend bool operator==(const AltEvent&, const AltEvent&) = default;
};

// The terminal changed size or the program was resumed: everything must be
// sent again.
struct ResizeEvent {
  friend bool operator==(const ResizeEvent&, const ResizeEvent&) = default;
};

using InputEvent = std::variant<KeyEvent, MouseEvent, AltEvent, ResizeEvent>;

struct CursorPos {
  int row = 1;
  int col = 1;
  friend bool operator==(const CursorPos&, const CursorPos&) = default;
};

// What is to be seen: the cells (with the mouse pointer already overlaid)
// and, during prompted input only, where the terminal cursor stands.
struct Frame {
  const CellGrid& grid;
  std::optional<CursorPos> cursor;
};

// A tone generator: the PC speaker's input device, the virtual console's
// tone ioctl, or nothing. The do-nothing default makes callers never test.
class ToneDevice {
 public:
  virtual ~ToneDevice() = default;
  virtual bool Available() const { return false; }
  // Sounds a square wave of hz until Stop(); a new Start() replaces it.
  virtual void Start(double /*hz*/) {}
  virtual void Stop() {}
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Shows frame. The back end is the one store of what the screen shows: it
  // remembers what it last showed and sends only what changed, nothing for
  // a frame it shows already. A change of the screen itself noted since
  // (a resize, a resume), after which what it shows is unknown, is taken
  // into account first: the frame then goes whole. Reads no input.
  virtual void Present(const Frame& frame) = 0;
  // Takes the next input event out of the back end's queue, the one queue
  // of input before the console: blocks until one arrives, or until
  // deadline (none: for ever), and returns nullopt at the deadline. Input is
  // received only here: a deadline not after Now() polls, returning an
  // event already received or nullopt, and reads nothing new from the
  // terminal unless an escape sequence received in part is due to be
  // settled (bytes waiting then belong to it).
  virtual std::optional<InputEvent> NextEvent(std::optional<Clock::time_point> deadline) = 0;
  // Puts an event taken by NextEvent back at the front of the queue, so
  // that the next NextEvent returns it: the console leaves there an event
  // that a later wait must see.
  virtual void PutBack(InputEvent event) = 0;
  // The console has taken every button as released although no report said
  // so (a release that never came, ended by a key): reports from now on
  // count from no button down.
  virtual void ForgetButtons() = 0;
  virtual Clock::time_point Now() = 0;
  // Sleeps without reading input: the paced waits of effects and tones.
  virtual void SleepUntil(Clock::time_point until) = 0;

  // Whether mouse reporting is available, so that a mouse driver exists.
  virtual bool HasMouse() const = 0;
  // A line is being typed (true) or no longer (false). The mouse has no use
  // there: a back end that reports it stops while the line is typed, so
  // that the terminal's own selection and middle-click paste work, and
  // starts again after. No mouse events come meanwhile.
  virtual void SetLineInput(bool typing) = 0;
  // Colour screen (true) or monochrome.
  virtual bool IsColour() const = 0;
  // Rings the console bell (character 7 through the terminal).
  virtual void Bell() = 0;
  virtual ToneDevice& Tones() = 0;
};

}  // namespace backend

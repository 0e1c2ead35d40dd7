#include "console/console.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "backend/keys.h"
#include "base/cp437.h"
#include "base/print_format.h"
#include "base/stored_byte.h"
#include "console/answer.h"

namespace console {

namespace keys = backend::keys;
using backend::Cell;
using backend::CursorPos;
using backend::InputEvent;
using backend::kColumns;
using backend::KeyEvent;
using base::Error;
using base::Fail;

namespace {

// How many keys wait at most. The shell's polling loop never reads keys (it
// discards them when the menu opens), so the queue must not grow without
// bound; a wait stops taking events in while it is full, so that a long
// paste into prompted input is not cut, and a key arriving at a full queue
// is dropped, as a full PC keyboard buffer drops it.
constexpr std::size_t kKeyQueueLimit = 256;
// The longest line prompted input accepts.
constexpr std::size_t kMaxLineLength = 255;
// How long the fatal report shows before it listens for the key, so that a
// key already on its way does not dismiss it unseen.
constexpr std::chrono::milliseconds kFatalPause{500};

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;  // clang 14 does not deduce aggregates

std::string NormaliseTail(std::string_view tail) {
  const auto line_end = tail.find_first_of("\r\n");
  tail = tail.substr(0, line_end);
  const auto first = tail.find_first_not_of(' ');
  tail.remove_prefix(first == std::string_view::npos ? tail.size() : first);
  std::string out(tail);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Clears the shown cursor however prompted input is left (a test's
// exhausted script, a fatal error), so that it never outlives the input.
class EditingScope {
 public:
  explicit EditingScope(std::optional<CursorPos>& cursor) : cursor_(cursor) {}
  ~EditingScope() { cursor_.reset(); }
  EditingScope(const EditingScope&) = delete;
  EditingScope& operator=(const EditingScope&) = delete;

 private:
  std::optional<CursorPos>& cursor_;
};

// Tells the back end that a line is being typed, until the input is left
// however it is left.
class LineInputScope {
 public:
  explicit LineInputScope(backend::Backend& backend) : backend_(backend) {
    backend_.SetLineInput(true);
  }
  ~LineInputScope() { backend_.SetLineInput(false); }
  LineInputScope(const LineInputScope&) = delete;
  LineInputScope& operator=(const LineInputScope&) = delete;

 private:
  backend::Backend& backend_;
};

// Where each character of a line typed at a prompt is shown (see
// Console::ReadLine): the screen rows the line has taken so far, in order.
class LineLayout {
 public:
  LineLayout(CursorPos start, int window_bottom)
      : start_(start),
        window_bottom_(window_bottom),
        first_offset_(static_cast<std::size_t>(start.col - 1)),
        rows_{start.row} {}

  // Takes rows until a line of this length fits, calling scroll before each
  // row taken past the window's bottom.
  template <class Scroll>
  void TakeRowsFor(std::size_t length, Scroll&& scroll) {
    if (length == 0) return;
    const std::size_t last_row = (first_offset_ + length - 1) / kColumns;
    while (rows_.size() <= last_row) {
      if (rows_.back() >= window_bottom_) {
        scroll();
        for (int& row : rows_) {
          if (row <= window_bottom_) --row;
        }
        rows_.push_back(window_bottom_);
      } else {
        rows_.push_back(rows_.back() + 1);
      }
    }
  }

  // Where character i is shown, or where the cursor before it stands.
  CursorPos Place(std::size_t i) const {
    const std::size_t offset = first_offset_ + i;
    const std::size_t index = offset / kColumns;
    if (index >= rows_.size()) {
      // Just past the last column of the last row taken: the cursor rests
      // on that row's last column until a character needs the next row.
      return CursorPos{rows_.back(), kColumns};
    }
    return CursorPos{rows_[index], static_cast<int>(offset % kColumns) + 1};
  }

  // The print cursor follows the end of the line, with the C + 1 rule.
  CursorPos PrintCursor(std::size_t length) const {
    if (length == 0) return CursorPos{rows_.front(), start_.col};
    const CursorPos last = Place(length - 1);
    return CursorPos{last.row, last.col + 1};
  }

  // The cursor shown while typing, before the character at pos.
  CursorPos EditCursor(std::size_t pos) const {
    const CursorPos shown = Place(pos);
    return CursorPos{std::max(shown.row, 1), shown.col};
  }

 private:
  CursorPos start_;
  int window_bottom_;
  std::size_t first_offset_;
  std::vector<int> rows_;
};

// Draws characters from..end of line where layout shows them, end being the
// longer of the line and old_length, blanking the cells past the line's end.
void DrawLine(backend::CellGrid& grid, const LineLayout& layout, const std::string& line,
              std::size_t from, std::size_t old_length, std::uint8_t attr) {
  const std::size_t end = std::max(line.size(), old_length);
  for (std::size_t i = from; i < end; ++i) {
    const CursorPos at = layout.Place(i);
    if (!grid.Contains(at.row, at.col)) continue;
    grid.at(at.row, at.col) =
        i < line.size() ? Cell{static_cast<std::uint8_t>(line[i]), attr} : Cell{' ', attr};
  }
}

// The line typed at a prompt and the cursor's place in it. Each edit gives
// back where the line changed from, when it changed.
struct LineEdit {
  std::string text;
  std::size_t pos = 0;

  // A character typed at the cursor, while the line has room for it.
  std::optional<std::size_t> Insert(char ch) {
    if (text.size() >= kMaxLineLength) return std::nullopt;
    text.insert(pos, 1, ch);
    return pos++;
  }

  // An editing key or a typed key other than text and Enter.
  std::optional<std::size_t> Apply(const KeyEvent& key) {
    if (key.ch == keys::kBackspace || key.ch == keys::kRubout) {
      if (pos == 0) return std::nullopt;
      text.erase(--pos, 1);
      return pos;
    }
    if (key.ch != 0) {
      if (key.ch < 32) return std::nullopt;
      return Insert(static_cast<char>(key.ch));
    }
    switch (key.scan) {
      case keys::kLeft: pos -= pos > 0 ? 1 : 0; break;
      case keys::kRight: pos += pos < text.size() ? 1 : 0; break;
      case keys::kHome: pos = 0; break;
      case keys::kEnd: pos = text.size(); break;
      case keys::kDel:
        if (pos >= text.size()) return std::nullopt;
        text.erase(pos, 1);
        return pos;
      default: break;
    }
    return std::nullopt;
  }
};

}  // namespace

Console::Console(std::unique_ptr<backend::Backend> backend, std::string_view command_tail)
    : backend_(std::move(backend)),
      command_tail_(NormaliseTail(command_tail)),
      start_(backend_->Now()),
      mouse_(backend_->HasMouse(), grid_.rows()),
      speaker_(*backend_, [this] { Present(); }) {}

Console::~Console() = default;

// --- Screen -------------------------------------------------------------------

// Foregrounds 16 to 31 blink (bit 7); backgrounds 8 to 15 show as 0 to 7,
// since bit 7 of the attribute is the blink bit, not a bright background.
void Console::SetColors(std::optional<int> foreground, std::optional<int> background) {
  if (foreground && (*foreground < 0 || *foreground > 31)) Fail(Error::IllegalFunctionCall);
  if (background && (*background < 0 || *background > 15)) Fail(Error::IllegalFunctionCall);
  foreground_ = foreground.value_or(foreground_);
  background_ = background.value_or(background_);
}

std::uint8_t Console::Attr() const {
  const int blink = (foreground_ & 16) != 0 ? 0x80 : 0;
  return static_cast<std::uint8_t>(blink | (background_ & 7) << 4 | (foreground_ & 15));
}

void Console::MoveCursor(std::optional<int> row, std::optional<int> col) {
  // The text window is always rows 1 to R - 1, so with row R every row of
  // the screen is allowed.
  if (row && (*row < 1 || *row > rows())) Fail(Error::IllegalFunctionCall);
  if (col && (*col < 1 || *col > kColumns)) Fail(Error::IllegalFunctionCall);
  cursor_ = CursorPos{row.value_or(cursor_.row), col.value_or(cursor_.col)};
}

void Console::ClearScreen() {
  grid_.Fill(Blank());
  cursor_ = CursorPos{1, 1};
}

void Console::SetScreenSize(int columns, int screen_rows) {
  if (columns != kColumns || (screen_rows != 25 && screen_rows != 43 && screen_rows != 50)) {
    Fail(Error::IllegalFunctionCall);
  }
  if (screen_rows == rows()) return;
  grid_ = backend::CellGrid(screen_rows, Blank());
  cursor_ = CursorPos{1, 1};
  mouse_.SetScreenRows(screen_rows);
}

void Console::PrintText(std::string_view text) {
  for (const char c : text) Put(static_cast<std::uint8_t>(c));
}

void Console::PrintGlyphs(std::string_view bytes) {
  for (const char c : bytes) PutGlyph(static_cast<std::uint8_t>(c));
}

// Control codes act as on the PC's console: 7 bell, 9 blanks to the next
// tab stop (columns 1, 9, 17, ...), 10 and 13 line end, 11 home, 12 clear,
// 28 to 31 cursor right, left, up, down (within the screen, never
// scrolling). Every other code is a glyph, 0 included.
void Console::Put(std::uint8_t ch) {
  switch (ch) {
    case 7: speaker_.Bell(); return;
    case 9:
      do Put(' ');
      while ((cursor_.col - 1) % 8 != 0);
      return;
    case 10:
    case 13: EndLine(); return;
    case 11: cursor_ = CursorPos{1, 1}; return;
    case 12: ClearScreen(); return;
    case 28: cursor_.col = std::min(cursor_.col + 1, kColumns); return;
    case 29: cursor_.col = std::max(std::min(cursor_.col, kColumns) - 1, 1); return;
    case 30: cursor_.row = std::max(cursor_.row - 1, 1); return;
    case 31:
      if (cursor_.row < rows() - 1) ++cursor_.row;
      return;
    default: break;
  }
  PutGlyph(ch);
}

void Console::PutGlyph(std::uint8_t ch) {
  if (cursor_.col > kColumns) EndLine();
  grid_.at(cursor_.row, cursor_.col) = Cell{ch, Attr()};
  ++cursor_.col;
}

// Rows 1 to R - 1 scroll; row R is outside the text window and never moves,
// so a line end there goes to the window's bottom row.
void Console::EndLine() {
  const int window_bottom = rows() - 1;
  if (cursor_.row >= window_bottom) {
    ScrollWindow();
    cursor_ = CursorPos{window_bottom, 1};
  } else {
    cursor_ = CursorPos{cursor_.row + 1, 1};
  }
}

void Console::ScrollWindow() {
  const int window_bottom = rows() - 1;
  for (int row = 1; row < window_bottom; ++row) {
    for (int col = 1; col <= kColumns; ++col) grid_.at(row, col) = grid_.at(row + 1, col);
  }
  for (int col = 1; col <= kColumns; ++col) grid_.at(window_bottom, col) = Blank();
}

void Console::PrintNumber(std::int16_t number) { PrintText(base::NumberText(number)); }

void Console::TabTo(int column) {
  const int target = base::TabStop(column, kColumns);
  if (cursor_.col > target) EndLine();
  while (cursor_.col < target) Put(' ');
}

bool Console::IsColour() const { return backend_->IsColour(); }

// --- Prompted input ----------------------------------------------------------

void Console::ShowRedo() {
  EndLine();
  PrintText("Redo from start");
  EndLine();
}

std::string Console::AskLine(std::string_view prompt) {
  PrintText(prompt);
  PrintText("? ");
  std::string line = ReadLine();
  EndLine();
  return line;
}

void Console::PromptedInput(std::string_view prompt, std::string& answer) {
  for (;;) {
    auto parsed = ParseTextAnswer(AskLine(prompt));
    if (auto* text = std::get_if<std::string>(&parsed)) {
      answer = std::move(*text);
      return;
    }
    ShowRedo();
  }
}

void Console::PromptedInput(std::string_view prompt, std::int16_t& answer) {
  for (;;) {
    const auto parsed = ParseIntegerAnswer(AskLine(prompt));
    if (const auto* number = std::get_if<std::int16_t>(&parsed)) {
      answer = *number;
      return;
    }
    if (std::holds_alternative<Overflow>(parsed)) {
      EndLine();
      PrintText("Overflow");
    }
    ShowRedo();
  }
}

KeyEvent Console::NextKey() {
  while (keys_.empty()) WaitForInput();
  const KeyEvent key = keys_.front().key;
  keys_.pop_front();
  return key;
}

// The line is laid out as printing would lay it out from the cursor where it
// starts: character i sits at offset start.col - 1 + i, in screen row
// rows[offset / 80], column offset % 80 + 1. rows[0] is the start; each
// further row is taken, when a character first needs it, by a line end from
// the row before (so a line running past the window's bottom scrolls the
// window, and a line started on row R continues on row R - 1). Rows once
// taken stay taken while the line shrinks, as printed text would stay.
//
// Worked example on 25 rows: the prompt leaves the cursor at row 24, column
// 79; typing "abc" puts a at 24:79 and b at 24:80, then c needs a new row:
// the window scrolls (rows becomes {23, 24}) and c lands at 24:1.
std::string Console::ReadLine() {
  EditingScope editing(edit_cursor_);
  LineInputScope line_input(*backend_);
  LineLayout layout(cursor_, rows() - 1);
  LineEdit edit;
  // Redraws characters from..end after an edit that changed the length
  // from old_length, blanking the cells that the line no longer covers.
  const auto redraw = [&](std::size_t from, std::size_t old_length) {
    layout.TakeRowsFor(edit.text.size(), [this] { ScrollWindow(); });
    DrawLine(grid_, layout, edit.text, from, old_length, Attr());
  };

  // A paste is refused aloud once, not once a character.
  bool rang_in_paste = false;
  for (;;) {
    cursor_ = layout.PrintCursor(edit.text.size());
    edit_cursor_ = layout.EditCursor(edit.pos);
    const KeyEvent key = NextKey();
    if (key.alt) {
      // Typed with Alt: not part of the answer, and its Alt press must not
      // open the menu once the input is over.
      alt_chord_until_ = {};
      continue;
    }
    const std::size_t old_length = edit.text.size();
    if (key.text != 0) {
      // Text, typed or pasted, whatever its byte: stored as its glyph's
      // byte or a stand-in, or refused aloud with the cursor where it was.
      const std::optional<std::uint8_t> byte = base::StoredByte(key.text);
      if (byte) {
        if (const auto from = edit.Insert(static_cast<char>(*byte))) redraw(*from, old_length);
      } else if (!(key.pasted && rang_in_paste)) {
        speaker_.Bell();
      }
      rang_in_paste = key.pasted && (rang_in_paste || !byte);
      continue;
    }
    rang_in_paste = false;
    if (key.ch == keys::kEnter) break;
    if (const auto from = edit.Apply(key)) redraw(*from, old_length);
  }
  cursor_ = layout.PrintCursor(edit.text.size());
  edit_cursor_ = layout.EditCursor(edit.pos);
  // Keys typed after the line's end were taken in as text while it was
  // typed; the line did not get them.
  for (QueuedKey& queued : keys_) ChordFromMeta(queued);
  return edit.text;
}

// --- Keyboard ------------------------------------------------------------------

std::string Console::ReadKey() {
  const std::optional<KeyEvent> key = TakeKey();
  if (!key) return {};
  if (key->ch != 0) return std::string(1, static_cast<char>(key->ch));
  return std::string{'\0', static_cast<char>(key->scan)};
}

std::optional<KeyEvent> Console::TakeKey() {
  // Text whose byte would read as a control key (the glyph ♪ as Enter), or
  // that has no byte, is no key here, and nor is anything pasted.
  const auto no_key = [](const KeyEvent& key) {
    return key.pasted || (key.text != 0 && key.ch < 0x80);
  };
  while (!keys_.empty() && no_key(keys_.front().key)) keys_.pop_front();
  if (keys_.empty()) return std::nullopt;
  const KeyEvent key = keys_.front().key;
  keys_.pop_front();
  return key;
}

bool Console::AltPressed() {
  return (shift1_ & kShiftAlt) != 0 || alt_held_ || backend_->Now() < alt_chord_until_;
}

void Console::UseAltPress() {
  shift1_ &= static_cast<std::uint8_t>(~kShiftAlt);
  alt_held_ = false;
  alt_chord_until_ = {};
}

std::uint8_t Console::ShiftState() {
  return static_cast<std::uint8_t>(shift1_ | (AltPressed() ? kShiftAlt : 0));
}

void Console::SetShiftState(std::uint8_t first, std::uint8_t /*second*/) {
  shift1_ = first;
  if ((first & kShiftAlt) == 0) UseAltPress();
}

// Keys the back end has already received count as waiting too: they were
// typed before the flush. Taking them in stops before a button change, which
// is left in the back end's queue for the next wait so that a polling pass
// still sees it. An Alt chord key left there by a wait waits as well.
void Console::FlushKeys() {
  const auto discard = [this] {
    std::erase_if(keys_, [](const QueuedKey& key) { return !key.keep_at_flush; });
  };
  discard();
  while (keys_.size() < kKeyQueueLimit) {
    auto event = NextReady();
    if (!event) break;
    if (MustBeSeenAlone(*event)) {
      backend_->PutBack(std::move(*event));
      break;
    }
    Take(*event);
    if (keys_.size() == kKeyQueueLimit) discard();
  }
  discard();
  for (QueuedKey& key : keys_) key.keep_at_flush = false;
}

// --- Clock and waiting -------------------------------------------------------

std::uint32_t Console::Ticks() {
  return static_cast<std::uint32_t>((backend_->Now() - start_) / devices::kTick);
}

backend::Clock::time_point Console::Now() { return backend_->Now(); }

// The changes a polling pass must see one by one: a mouse button going down
// or up (a key that stands for the release included), and the Alt key going
// down. A wait stops right after one, so that a press and its release that
// arrive together are not lost to the pass.
bool Console::MustBeSeenAlone(const InputEvent& event) const {
  if (const auto* mouse = std::get_if<backend::MouseEvent>(&event)) {
    return mouse->buttons != mouse_.buttons();
  }
  if (const auto* alt = std::get_if<backend::AltEvent>(&event)) return alt->held && !alt_held_;
  if (const auto* key = std::get_if<KeyEvent>(&event)) return EndsPress(*key);
  return false;
}

// Esc and Alt chords mean the menus, never a drag: they count at once. Only
// the Esc key itself is Esc: text whose byte is 1Bh is not.
bool Console::EndsPress(const KeyEvent& key) const {
  if (mouse_.buttons() == 0) return false;
  const bool esc = key.text == 0 && key.ch == keys::kEsc;
  return esc || IsAltChord(InputEvent{key}) ||
         backend_->Now() - last_mouse_report_ >= kLostReleaseAfter;
}

// A key typed together with Alt, or as an 8-bit meta key sends it outside a
// line being typed: its Alt press waits from when it is taken in.
bool Console::IsAltChord(const InputEvent& event) const {
  const auto* key = std::get_if<KeyEvent>(&event);
  return key != nullptr &&
         (key->alt || (!edit_cursor_ && !key->pasted && keys::MetaLetter(key->text) != 0));
}

// A terminal whose meta key sets the top bit sends Alt+A as "á", also where
// a multiplexer keeps the request for ESC + letter from reaching it. Outside
// a line being typed that is the chord; in the line it is the text.
void Console::ChordFromMeta(QueuedKey& queued) {
  const std::uint8_t letter = keys::MetaLetter(queued.key.text);
  if (letter == 0 || queued.key.alt || queued.key.pasted) return;
  queued = QueuedKey{KeyEvent{letter, 0, true}, true};
  alt_chord_until_ = backend_->Now() + kAltChordHold;
}

bool Console::Take(const InputEvent& event) {
  const bool button_change = MustBeSeenAlone(event);
  if (const auto* key = std::get_if<KeyEvent>(&event); key != nullptr && button_change) {
    // The release that never came is taken in now, where the pointer is, as
    // the terminal would have reported it; the key follows at the next wait.
    const devices::MouseStatus at = mouse_.Status();
    mouse_.Apply(backend::MouseEvent{at.col, at.row, 0});
    backend_->ForgetButtons();
    backend_->PutBack(event);
    return true;
  }
  std::visit(Overloaded{
                 [this](const KeyEvent& key) {
                   if (keys_.size() >= kKeyQueueLimit) return;
                   keys_.push_back(QueuedKey{key, key.alt});
                   if (!edit_cursor_) ChordFromMeta(keys_.back());
                   if (key.alt) alt_chord_until_ = backend_->Now() + kAltChordHold;
                 },
                 [this](const backend::MouseEvent& mouse) {
                   mouse_.Apply(mouse);
                   last_mouse_report_ = backend_->Now();
                 },
                 [this](const backend::AltEvent& alt) { alt_held_ = alt.held; },
                 [this](const backend::ResizeEvent&) { resized_ = true; },
             },
             event);
  return button_change;
}

// Reports that arrive together (over ssh, on a loaded machine, while the
// program sleeps in a sound) are taken in together, up to a change that
// must be seen alone: that one ends the wait when it comes first, and is
// left in the back end's queue for the next wait when other events came
// before it, so that every pass sees the buttons and position of one
// report. An Alt chord key after other events is left there in the same
// way: the pass that takes the keys before it may use the Alt press (a menu
// closed by Esc), and the chord's Alt press, which came after them, must
// still be seen.
void Console::WaitForInput(std::optional<backend::Clock::time_point> until) {
  Present();
  resized_ = false;
  std::optional<InputEvent> event = backend_->NextEvent(until);
  if (event && !Take(*event)) {
    while (keys_.size() < kKeyQueueLimit) {
      event = NextReady();
      if (!event) break;
      if (MustBeSeenAlone(*event) || IsAltChord(*event)) {
        backend_->PutBack(std::move(*event));
        break;
      }
      Take(*event);
    }
  }
  // The screen was resized: what it shows is unknown, and the back end
  // sends the whole frame.
  if (resized_) Present();
}

// The pointer is composed into the frame, never into grid_, so that what
// the program reads back from the grid is never the pointer. With the
// masks 77FFh and 7700h a cell 'A' in 17h shows as 'A' in 60h.
void Console::Present() {
  frame_ = grid_;
  if (const auto pointer = mouse_.VisiblePointer();
      pointer && frame_.Contains(pointer->row, pointer->col)) {
    Cell& cell = frame_.at(pointer->row, pointer->col);
    const auto word = static_cast<std::uint16_t>(cell.attr << 8 | cell.ch);
    const auto shown =
        static_cast<std::uint16_t>((word & pointer->screen_mask) ^ pointer->pointer_mask);
    cell = Cell{static_cast<std::uint8_t>(shown & 0xFF), static_cast<std::uint8_t>(shown >> 8)};
  }
  backend_->Present(backend::Frame{frame_, edit_cursor_});
}

// --- Program -------------------------------------------------------------------

void Console::ShowFatalReport(const base::FatalError& error) {
  // The report comes in the colours the failing screen left set, unless
  // they would hide it: the title screen's wait is blue on blue.
  if ((foreground_ & 15) == (background_ & 7)) SetColors(7, 0);
  EndLine();
  PrintText(error.ReportLine());
  EndLine();
  // A device's own words (a printer command's "not accepting jobs") under
  // the report, where a window that closes when the program ends still
  // shows them; a data file's cause follows on standard error only.
  if (error.file().empty()) {
    std::string_view reason = error.reason();
    while (!reason.empty()) {
      const std::size_t end = reason.find('\n');
      PrintGlyphs(base::Utf8ToCp437Shown(reason.substr(0, end)));
      EndLine();
      if (end == std::string_view::npos) break;
      reason.remove_prefix(end + 1);
    }
  }
  EndLine();
  PrintText("Hit any key to return to system");
  Present();
  backend_->SleepUntil(backend_->Now() + kFatalPause);
  // Everything received so far goes, Alt chord keys and keys behind a click
  // left in the queue included.
  while (auto event = NextReady()) Take(*event);
  keys_.clear();
  alt_chord_until_ = {};
  NextKey();
  EndLine();
  Present();
}

}  // namespace console

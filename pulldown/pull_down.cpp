#include "pulldown/pull_down.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/keys.h"
#include "base/error.h"
#include "screen/input.h"
#include "screen/screen.h"

namespace pulldown {
namespace {

namespace keys = backend::keys;

constexpr char kBullet = 7;  // the on-mark: a bullet in the screen font

// Separator line characters (code page 437), joining the single frame.
constexpr char kTeeRight = '\xC3';  // the left end
constexpr char kHorizontal = '\xC4';
constexpr char kTeeLeft = '\xB4';  // the right end

constexpr std::int16_t kWindowStyleSingle = 2;
constexpr std::uint16_t kFlashTimeoutTicks = 1;

// Only 20h counts as a blank.
std::string_view TrimBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

char UpperAscii(char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch; }

// The state of one PullDown call. The engine object lives exactly as long
// as the call, so its work arrays and its saved-region stack are allocated
// zero-filled on entry and freed on return. It holds a reference to the
// caller's table and writes it only where the call's contract says.
class Engine {
 public:
  Engine(console::Console& con, const std::string& menu_bar, const MenuSettings& settings,
         MenuTable& table, std::int16_t start_menu, bool flash)
      : con_(con),
        menu_bar_(menu_bar),
        settings_(settings),
        attrs_(settings.attrs),
        table_(table),
        start_menu_(start_menu),
        flash_wanted_(flash),
        mouse_(con, settings.mouse_on) {}

  // Entry, then passes until FinishCall. A pass that leaves nothing to do
  // sleeps until the next input event: while a button is held with no new
  // event, repeating the press handling on the same position changes
  // nothing, so waiting there loses no transition. A pass that itself
  // waited for the buttons to go up is followed by the next pass at once:
  // the driver may have counted a release meanwhile, and that release
  // belongs to the next pass, not to whatever event comes after it.
  MenuChoice Run() {
    Entry();
    while (!finished_) {
      waited_in_pass_ = false;
      Pass();
      if (!finished_ && !waited_in_pass_ && !con_.KeyWaiting()) con_.WaitForInput();
    }
    return choice_;
  }

 private:
  enum class Mode {
    kBar,       // the bar is active, no drop-down selected
    kDropDown,  // a title is selected; its drop-down is shown when it has items
  };

  // The two attributes of hot letters: on plain lines and on the highlight.
  struct HotAttrs {
    std::int16_t normal;
    std::int16_t select;
  };

  // Hides the pointer for the lifetime of the object. The driver counts
  // hides, so nested drawing steps nest these.
  class HiddenPointer {
   public:
    explicit HiddenPointer(Engine& engine) : engine_(engine) { engine_.mouse_.HidePointer(); }
    ~HiddenPointer() { engine_.mouse_.ShowPointer(); }
    HiddenPointer(const HiddenPointer&) = delete;
    HiddenPointer& operator=(const HiddenPointer&) = delete;

   private:
    Engine& engine_;
  };

  // --- Table access -------------------------------------------------------
  // Titles outside 1..title_count_ have no items and no width; counts are
  // kept within the arrays' bounds.
  bool IsTitle(int t) const { return t >= 1 && t <= title_count_; }
  int Items(int t) const {
    return IsTitle(t) ? std::clamp<int>(table_.item_count[t], 0, kMaxItems) : 0;
  }
  int Width(int t) const { return IsTitle(t) ? table_.menu_width[t] : 0; }
  static bool IsItemIndex(int i) { return i >= 0 && i <= kMaxItems; }
  // item_enabled of an item beyond the table reads as kDisabled; values
  // other than kEnabled and kDisabled are neither.
  bool IsEnabled(int t, int i) const {
    return IsTitle(t) && IsItemIndex(i) && table_.item_enabled[t][i] == kEnabled;
  }
  bool IsDisabled(int t, int i) const {
    return !IsTitle(t) || !IsItemIndex(i) || table_.item_enabled[t][i] == kDisabled;
  }
  Toggle ToggleOf(int t, int i) const {
    return IsTitle(t) && IsItemIndex(i) ? table_.toggle(t, i) : Toggle::kPlain;
  }
  std::int16_t HotPos(int t, int i) const {
    return IsTitle(t) && IsItemIndex(i) ? table_.item_hot_pos[t][i] : kNoHotLetter;
  }
  const std::string& Text(int t, int i) const { return table_.item_text[t][i]; }
  // During the call: "~" as the second character of the padded line.
  bool IsSeparator(int t, int i) const {
    if (i < 1 || i > Items(t)) return false;
    const std::string& line = Text(t, i);
    return line.size() >= 2 && line[1] == kSeparatorMark;
  }
  bool DropDownMode() const { return mode_ == Mode::kDropDown; }

  // --- Services -----------------------------------------------------------
  // Status until no button is down, sleeping between the queries.
  void WaitButtonsUp() {
    while (mouse_.Status().buttons > 0) {
      con_.WaitForInput();
      waited_in_pass_ = true;
    }
  }

  // The attribute byte of one cell; rows are 80 cells whatever the width,
  // and a column past 80 lands on the next row as in screen memory. Cells
  // off the screen are never written.
  void SetCellAttr(int row, int col, std::int16_t attr) {
    const long offset = static_cast<long>(row - 1) * backend::kColumns + (col - 1);
    backend::CellGrid& grid = con_.grid();
    if (offset < 0 || offset >= static_cast<long>(grid.rows()) * backend::kColumns) return;
    grid.at(static_cast<int>(offset / backend::kColumns) + 1,
            static_cast<int>(offset % backend::kColumns) + 1)
        .attr = static_cast<std::uint8_t>(attr & 0xFF);
  }

  void Print(std::string_view text, int row, int col, std::int16_t attr) {
    screen::FastPrint(con_, text, static_cast<std::int16_t>(row), static_cast<std::int16_t>(col),
                      attr);
  }

  void ErrorSound() {
    if (!settings_.sound_on) return;
    con_.speaker().Tone(700, 0.2);
    con_.speaker().Tone(880, 0.3);
  }

  // --- Entry --------------------------------------------------------------
  void Entry() {
    const devices::MouseStatus status = mouse_.Status();
    entry_buttons_ = status.buttons;
    pointer_ = status;

    // The counts are read only to reset them.
    mouse_.Presses(devices::MouseButton::kLeft);
    mouse_.Releases(devices::MouseButton::kLeft);
    mouse_.Releases(devices::MouseButton::kRight);
    mouse_.HidePointer();

    // The cells are reached through the console's grid, so the adapter kind
    // that chose the screen memory of old has no part here.
    Print(menu_bar_, settings_.bar_row, settings_.bar_col, attrs_.normal);

    ScanTitles();
    for (int t = 1; t <= title_count_; ++t) LayOutTitle(t);

    cur_menu_ = start_menu_;
    if (entry_buttons_ == 0) {
      MoveBarHighlight();
      ShowBarHotLetters();
    }
    mouse_.ShowPointer();
  }

  // A title starts at every non-blank that follows a blank; title_start_ is
  // first its 1-based position in the bar text.
  void ScanTitles() {
    title_count_ = 0;
    const int length = static_cast<int>(menu_bar_.size());
    for (int p = 1; p <= length - 1 && title_count_ < kMaxTitles; ++p) {
      if (menu_bar_[p - 1] == ' ' && menu_bar_[p] != ' ') {
        ++title_count_;
        title_start_[title_count_] = static_cast<std::int16_t>(p + 1);
      }
    }
  }

  // The span counts the title, the blank before it and the blank after it
  // when there is one; title_start_ becomes a screen column; the items
  // become their padded lines.
  void LayOutTitle(int t) {
    const int length = static_cast<int>(menu_bar_.size());
    int k = 0;
    for (int p = title_start_[t]; p <= length; ++p) {
      ++k;
      if (menu_bar_[p - 1] == ' ') break;
    }
    title_span_[t] = static_cast<std::int16_t>(k + 1);
    title_start_[t] = static_cast<std::int16_t>(title_start_[t] + settings_.bar_col - 1);

    for (int i = 1; i <= Items(t); ++i) {
      std::string& text = table_.item_text[t][i];
      if (!text.empty() && text.front() == kSeparatorMark) {
        table_.item_hot_pos[t][i] = kNoHotLetter;
        table_.set_toggle(t, i, Toggle::kPlain);
        table_.item_enabled[t][i] = kEnabled;
      }
      text = PaddedLine(text, table_.menu_width[t]);
    }
  }

  // width blanks with the trimmed text written from the second cell on and
  // cut at the end of the line. A line without a second cell is the fatal
  // "Illegal function call".
  static std::string PaddedLine(std::string_view text, int width) {
    if (width < 2) base::Fail(base::Error::IllegalFunctionCall);
    std::string line(static_cast<std::size_t>(width), ' ');
    const std::string_view trimmed = TrimBlanks(text);
    const std::size_t room = static_cast<std::size_t>(width) - 1;
    line.replace(1, std::min(trimmed.size(), room), trimmed.substr(0, room));
    return line;
  }

  // --- The pass -----------------------------------------------------------
  void Pass() {
    // An Alt press means nothing here; used, it cannot open the menu again
    // once the call is over.
    con_.UseAltPress();
    key_ = con_.TakeKey();
    release_count_ = mouse_.Releases(devices::MouseButton::kLeft);
    if (entry_buttons_ != 0) {
      // The position read on entry stays in use.
      pointer_.buttons = entry_buttons_;
    } else {
      pointer_ = mouse_.Status();
    }
    if (!key_ && release_count_ == 0 && pointer_.buttons == 0) return;
    entry_buttons_ = 0;
    HandlePress();
    if (finished_) return;
    HandleRelease();
    if (finished_) return;
    HandleKey();
  }

  // --- Drawing steps ------------------------------------------------------
  // Title t's span (the blank before it, the title, the blank after it) in
  // attr. Only titles on the bar have a span.
  void PrintTitleSpan(int t, std::int16_t attr) {
    if (!IsTitle(t)) return;
    const std::size_t from = static_cast<std::size_t>(title_start_[t] - settings_.bar_col);
    if (from < 1 || from > menu_bar_.size()) return;
    Print(std::string_view(menu_bar_).substr(from - 1, static_cast<std::size_t>(title_span_[t])),
          settings_.bar_row, title_start_[t] - 1, attr);
  }

  void MoveBarHighlight() {
    HiddenPointer hidden(*this);
    if (cur_menu_ < 1) cur_menu_ = title_count_;
    if (cur_menu_ > title_count_) cur_menu_ = 1;
    if (prev_menu_ != 0) PrintTitleSpan(prev_menu_, attrs_.normal);
    PrintTitleSpan(cur_menu_, attrs_.select);
  }

  // The background of the line a hot letter sits on with the foreground of
  // the hot attribute.
  HotAttrs ShownHotAttrs() const {
    return {static_cast<std::int16_t>((attrs_.normal / 16) * 16 + attrs_.hot % 16),
            static_cast<std::int16_t>((attrs_.select / 16) * 16 + attrs_.hot % 16)};
  }

  void PaintBarHotLetters(HotAttrs hot) {
    HiddenPointer hidden(*this);
    for (int k = 1; k <= title_count_; ++k) {
      SetCellAttr(settings_.bar_row, title_start_[k] + table_.title_hot_pos[k] - 1,
                  k == cur_menu_ ? hot.select : hot.normal);
    }
  }

  void ShowBarHotLetters() { PaintBarHotLetters(ShownHotAttrs()); }
  void PlainBarHotLetters() { PaintBarHotLetters({attrs_.normal, attrs_.select}); }

  std::int16_t ItemAttr(int i) const {
    return IsDisabled(cur_menu_, i) ? attrs_.disabled : attrs_.normal;
  }

  // Item i of the current title in attr: the separator line from frame to
  // frame, or the padded text with the on-mark in place of its leading
  // blank when the toggle is on.
  void PrintItemLine(int i, std::int16_t attr) {
    const int t = cur_menu_;
    if (i < 1 || i > Items(t)) return;
    const int row = box_top_ + i;
    if (IsSeparator(t, i)) {
      std::string line(static_cast<std::size_t>(Width(t)) + 2, kHorizontal);
      line.front() = kTeeRight;
      line.back() = kTeeLeft;
      Print(line, row, box_left_, attr);
      return;
    }
    const std::string& padded = Text(t, i);
    if (IsOn(ToggleOf(t, i))) {
      const auto first = padded.find_first_not_of(' ');
      std::string marked(1, kBullet);
      if (first != std::string::npos) marked += padded.substr(first);
      Print(marked, row, box_left_ + 1, attr);
    } else {
      Print(padded, row, box_left_ + 1, attr);
    }
  }

  void OpenDropDown() {
    HiddenPointer hidden(*this);
    screen::RestoreRegion(con_, save_buffer_);
    const int t = cur_menu_;
    box_top_ = static_cast<std::int16_t>(settings_.bar_row + 1);
    box_left_ = static_cast<std::int16_t>((IsTitle(t) ? title_start_[t] : 0) - 1);
    box_bottom_ = static_cast<std::int16_t>(box_top_ + Items(t) + 1);
    box_right_ = static_cast<std::int16_t>(box_left_ + Width(t) + 1);
    if (Items(t) != 0) {
      screen::WindowOptions window;
      window.title = "";
      window.title_pos = 0;
      window.top = box_top_;
      window.left = box_left_;
      window.bottom = box_bottom_;
      window.right = box_right_;
      window.attr = attrs_.normal;
      window.style = kWindowStyleSingle;
      window.effect = settings_.box_effect;
      window.sound = 0;
      screen::OpenWindow(con_, window, save_buffer_);
      for (int i = 1; i <= Items(t); ++i) PrintItemLine(i, ItemAttr(i));
    }
    prev_item_ = 1;
  }

  void CloseDropDown() {
    HiddenPointer hidden(*this);
    screen::RestoreRegion(con_, save_buffer_);
  }

  void CloseDropDownPointerHidden() {
    HiddenPointer hidden(*this);
    CloseDropDown();
  }

  void MoveItemHighlight() {
    HiddenPointer hidden(*this);
    const int n = Items(cur_menu_);
    if (cur_item_ > n) cur_item_ = 1;
    if (cur_item_ < 1) cur_item_ = n;
    if (prev_item_ != 0 && !IsSeparator(cur_menu_, prev_item_)) {
      PrintItemLine(prev_item_, ItemAttr(prev_item_));
    }
    if (!IsSeparator(cur_menu_, cur_item_)) PrintItemLine(cur_item_, attrs_.select);
    PaintItemHotLetters();
  }

  void PaintItemHotLetters() {
    HiddenPointer hidden(*this);
    const HotAttrs hot = ShownHotAttrs();
    const int t = cur_menu_;
    for (int i = 1; i <= Items(t); ++i) {
      if (!IsEnabled(t, i) || HotPos(t, i) == kNoHotLetter) continue;
      SetCellAttr(box_top_ + i, box_left_ + 1 + HotPos(t, i),
                  i == cur_item_ && cur_item_ > 0 ? hot.select : hot.normal);
    }
  }

  void UnhighlightItem() {
    HiddenPointer hidden(*this);
    if (!IsSeparator(cur_menu_, cur_item_)) PrintItemLine(cur_item_, ItemAttr(cur_item_));
    prev_item_ = 1;
    cur_item_ = 0;
    PaintItemHotLetters();
  }

  // --- Keyboard -----------------------------------------------------------
  // The character of the bar text (1-based position) or of a padded line,
  // or 0 where the position lies outside the text: such a hot letter
  // matches no key.
  static char CharAt(std::string_view text, int position) {
    if (position < 1 || position > static_cast<int>(text.size())) return 0;
    return text[static_cast<std::size_t>(position - 1)];
  }
  // Only ordinary keys are matched.
  static bool Matches(std::uint8_t ch, char hot) {
    return hot != 0 && UpperAscii(static_cast<char>(ch)) == UpperAscii(hot);
  }
  char TitleHotLetter(int i) const {
    return CharAt(menu_bar_, title_start_[i] + table_.title_hot_pos[i] - settings_.bar_col);
  }
  char ItemHotLetter(int t, int i) const { return CharAt(Text(t, i), HotPos(t, i) + 1); }

  // Turns off every other item of title t that is on.
  void TurnOffOthers(int t, int chosen) {
    for (int j = 1; j <= Items(t); ++j) {
      const Toggle toggle = table_.toggle(t, j);
      if (j != chosen && IsOn(toggle)) table_.set_toggle(t, j, Flipped(toggle));
    }
  }

  // One step along the bar; the highlight wraps past either end.
  void StepTitle(int delta) {
    prev_menu_ = cur_menu_;
    cur_menu_ = std::clamp(cur_menu_ + delta, 0, title_count_ + 1);
    MoveBarHighlight();
  }

  void HandleKey() {
    if (!key_) return;
    const bool extended = key_->ch == 0;
    if (!extended && key_->ch == keys::kEnter) {
      PressEnter();
      return;
    }
    // An extended key is known by its scan code, an ordinary one by its
    // character; Esc is either.
    const std::uint8_t code = extended ? key_->scan : key_->ch;
    if (extended && (code == keys::kRight || code == keys::kLeft)) {
      StepSideways(code == keys::kRight ? 1 : -1);
    } else if (extended && DropDownMode() && (code == keys::kUp || code == keys::kDown)) {
      StepItem(code == keys::kDown ? 1 : -1);
    } else if (code == keys::kEsc) {
      PressEsc();
    } else if (extended || !(DropDownMode() ? ChooseItemByLetter(code) : OpenTitleByLetter(code))) {
      ErrorSound();
    }
  }

  // Enter chooses the highlighted item, or drops the current title's menu
  // down from the bar; a title with no items is chosen as it stands.
  void PressEnter() {
    if (DropDownMode() && Items(cur_menu_) != 0 && IsDisabled(cur_menu_, cur_item_)) {
      ErrorSound();
      return;
    }
    if (DropDownMode() || Items(cur_menu_) == 0) {
      FinishCall();
      return;
    }
    OpenDropDown();
    mode_ = Mode::kDropDown;
    cur_item_ = 1;
    PlainBarHotLetters();
    MoveItemHighlight();
  }

  // Left or right: the next title, its menu dropped down in its place when
  // one was down.
  void StepSideways(int delta) {
    StepTitle(delta);
    if (!DropDownMode()) {
      ShowBarHotLetters();
      return;
    }
    cur_item_ = 1;
    if (Items(cur_menu_) != 0) {
      OpenDropDown();
      MoveItemHighlight();
    } else {
      CloseDropDownPointerHidden();
    }
  }

  // Up or down in the open menu; a separator is stepped over.
  void StepItem(int step) {
    const int n = Items(cur_menu_);
    if (n == 0) return;
    prev_item_ = cur_item_;
    cur_item_ += step;
    if (cur_item_ >= 1 && cur_item_ <= n && IsSeparator(cur_menu_, cur_item_)) cur_item_ += step;
    MoveItemHighlight();
  }

  void PressEsc() {
    if (DropDownMode()) {
      mode_ = Mode::kBar;
      CloseDropDownPointerHidden();
      MoveBarHighlight();
      ErrorSound();
    }
    cancelled_ = true;
    FinishCall();
  }

  // On the bar, a title's hot letter drops its menu down, or chooses the
  // title when it has no items. False when no title has the letter.
  bool OpenTitleByLetter(std::uint8_t code) {
    for (int i = 1; i <= title_count_; ++i) {
      if (!Matches(code, TitleHotLetter(i))) continue;
      prev_menu_ = cur_menu_;
      cur_menu_ = i;
      cur_item_ = 1;
      if (Items(i) != 0) OpenDropDown();
      mode_ = Mode::kDropDown;
      PlainBarHotLetters();
      MoveBarHighlight();
      if (Items(i) != 0) {
        MoveItemHighlight();
      } else {
        FinishCall();
      }
      return true;
    }
    return false;
  }

  // In the open menu, an enabled item's hot letter chooses it. False when no
  // such item has the letter.
  bool ChooseItemByLetter(std::uint8_t code) {
    const int t = cur_menu_;
    for (int i = 1; i <= Items(t); ++i) {
      if (HotPos(t, i) == kNoHotLetter || !IsEnabled(t, i) || !Matches(code, ItemHotLetter(t, i))) {
        continue;
      }
      prev_item_ = cur_item_;
      cur_item_ = i;
      if (ToggleOf(t, i) == Toggle::kRadioOff) TurnOffOthers(t, i);
      MoveItemHighlight();
      FinishCall();
      return true;
    }
    return false;
  }

  // --- Mouse --------------------------------------------------------------
  bool OnBarRow() const { return pointer_.row == settings_.bar_row; }
  // On one of the cells of title i's highlight.
  bool OnTitle(int i) const {
    return OnBarRow() && title_start_[i] - 1 <= pointer_.col &&
           pointer_.col < title_start_[i] + title_span_[i] - 1;
  }
  // On an item row of the open drop-down, frame columns included.
  bool OnItem() const {
    const int bar_row = settings_.bar_row;
    return DropDownMode() && bar_row + 1 < pointer_.row &&
           pointer_.row < bar_row + Items(cur_menu_) + 2 && box_left_ - 1 < pointer_.col &&
           pointer_.col < box_right_ + 1;
  }

  void HandlePress() {
    if (pointer_.buttons == kLeftAlone) {
      if (OnBarRow()) {
        // A cell shared by two highlights matches both; each match acts, so
        // the title on the right wins.
        for (int i = 1; i <= title_count_; ++i) {
          if (!OnTitle(i)) continue;
          prev_menu_ = cur_menu_;
          cur_menu_ = i;
          if (!DropDownMode()) {
            press_state_ = 1;
            mode_ = Mode::kDropDown;
            MoveBarHighlight();
            PlainBarHotLetters();
            OpenDropDown();
            PaintItemHotLetters();
          } else if (i != prev_menu_) {
            press_state_ = 1;
            cur_item_ = 0;
            MoveBarHighlight();
            OpenDropDown();
            PaintItemHotLetters();
          } else {
            if (cur_item_ > 0 && Items(cur_menu_) != 0) UnhighlightItem();
            cur_item_ = 0;
          }
        }
      } else if (OnItem()) {
        prev_item_ = cur_item_;
        cur_item_ = pointer_.row - settings_.bar_row - 1;
        if (cur_item_ != prev_item_) MoveItemHighlight();
      } else if (pointer_.row == settings_.bar_row + 1) {
        // The frame row: nothing.
      } else if (DropDownMode() && release_count_ != 0) {
        ErrorSound();
        cancelled_ = true;
        FinishCall();
      }
    } else if (pointer_.buttons == kRightAlone) {
      cancelled_ = true;
      ErrorSound();
      FinishCall();
    }
  }

  void ReleaseOnItem() {
    if (IsEnabled(cur_menu_, cur_item_)) {
      FinishCall();
      return;
    }
    press_state_ = 2;
    ErrorSound();
  }

  void CloseAndCancel() {
    press_state_ = 0;
    CloseDropDownPointerHidden();
    mode_ = Mode::kBar;
    ErrorSound();
    cancelled_ = true;
  }

  // A release on an item takes it; one elsewhere while a menu is down
  // closes it and cancels the call. True when the call has ended.
  bool ReleaseBelowBar() {
    if (OnItem()) {
      ReleaseOnItem();
      return finished_;
    }
    if (!DropDownMode()) return false;
    CloseAndCancel();
    FinishCall();
    return true;
  }

  void HandleRelease() {
    const int released = mouse_.Releases(devices::MouseButton::kLeft);
    if (release_count_ == 0) release_count_ = released;
    if (release_count_ == 0) return;
    // Bounded: a press on a title sets 1 and every later value is reset or
    // ends the call within two releases, so this stays small.
    press_state_ *= 2;

    if (OnBarRow() && DropDownMode()) {
      if (press_state_ != 2) {
        mode_ = Mode::kBar;
        press_state_ = 0;
        CloseDropDownPointerHidden();
        cancelled_ = true;
        FinishCall();
        return;
      }
      // The item the button was dragged over before reaching the bar
      // outside every title is still highlighted; it is the line that
      // MoveItemHighlight takes the highlight from.
      prev_item_ = cur_item_;
      cur_item_ = 1;
      PlainBarHotLetters();
      if (Items(cur_menu_) == 0) {
        FinishCall();
        return;
      }
      MoveItemHighlight();
    } else if (ReleaseBelowBar()) {
      return;
    }
    WaitButtonsUp();
  }

  // --- The way out --------------------------------------------------------
  // An Esc typed at this pass cancels too, whichever handler ends the call.
  bool Cancelled() const { return cancelled_ || (key_ && key_->ch == keys::kEsc); }

  void FinishCall() {
    press_state_ = 0;
    mouse_.HidePointer();

    int chosen = cur_item_;
    if (cur_item_ > Items(cur_menu_) || Cancelled() || IsSeparator(cur_menu_, cur_item_)) {
      chosen = 0;
    }
    choice_ = {static_cast<std::int16_t>(cur_menu_), static_cast<std::int16_t>(chosen)};

    if (flash_wanted_ && chosen > 0) {
      for (int n = 0; n < 3; ++n) {
        PrintItemLine(chosen, attrs_.select);
        screen::WaitForKeyOrClick(con_, kFlashTimeoutTicks);
        PrintItemLine(chosen, attrs_.normal);
        screen::WaitForKeyOrClick(con_, kFlashTimeoutTicks);
      }
      PrintItemLine(chosen, attrs_.select);
    }

    if (chosen > 0) {
      const Toggle toggle = table_.toggle(cur_menu_, chosen);
      if (toggle == Toggle::kRadioOff) TurnOffOthers(cur_menu_, chosen);
      if (toggle != Toggle::kRadioOn) table_.set_toggle(cur_menu_, chosen, Flipped(toggle));
    }

    if (settings_.close_on_exit) screen::RestoreRegion(con_, save_buffer_);

    mouse_.ShowPointer();
    mouse_.Releases(devices::MouseButton::kLeft);
    mouse_.Releases(devices::MouseButton::kRight);

    for (int t = 1; t <= title_count_; ++t) {
      for (int i = 1; i <= Items(t); ++i) {
        std::string& text = table_.item_text[t][i];
        text = std::string(TrimBlanks(text));
      }
    }

    while (mouse_.Status().buttons != 0) con_.WaitForInput();
    finished_ = true;
  }

  // Button words of the driver that mean something here.
  static constexpr int kLeftAlone = 1;
  static constexpr int kRightAlone = 2;

  console::Console& con_;

  // The call's arguments.
  const std::string& menu_bar_;
  const MenuSettings settings_;
  const MenuAttrs attrs_;
  MenuTable& table_;
  const int start_menu_;
  const bool flash_wanted_;  // the chosen item flashes before the return
  screen::GatedMouse mouse_;

  // Working state of the call.
  // Kept in words, as the screen routines take coordinates.
  std::array<std::int16_t, kMaxTitles + 1> title_start_{};
  std::array<std::int16_t, kMaxTitles + 1> title_span_{};
  int title_count_ = 0;
  screen::SavedRegionStack save_buffer_{2001};  // holds at most the open drop-down
  int cur_menu_ = 0;
  int cur_item_ = 0;   // 0 none
  int prev_menu_ = 0;  // the title and item current before the last change; 0 none
  int prev_item_ = 0;
  Mode mode_ = Mode::kBar;
  // The frame of the last drop-down laid out.
  std::int16_t box_top_ = 0;
  std::int16_t box_left_ = 0;
  std::int16_t box_bottom_ = 0;
  std::int16_t box_right_ = 0;
  int entry_buttons_ = 0;         // the buttons down on entry, until the first pass that acts
  devices::MouseStatus pointer_;  // the buttons and the pointer's cell of this pass
  int release_count_ = 0;         // left-button releases since the last pass
  // 0 none; 1 a press on a title opened or switched a drop-down; doubled at
  // every counted release, so 2 marks the release that belongs to that
  // press (or follows a refused release on a disabled item).
  int press_state_ = 0;
  std::optional<backend::KeyEvent> key_;  // the key of this pass
  bool cancelled_ = false;                // the call ends with no item
  MenuChoice choice_;
  bool finished_ = false;
  bool waited_in_pass_ = false;  // the current pass took input in itself
};

}  // namespace

MenuChoice PullDown(console::Console& con, const std::string& menu_bar,
                    const MenuSettings& settings, MenuTable& table, std::int16_t start_menu,
                    bool flash) {
  try {
    Engine engine(con, menu_bar, settings, table, start_menu, flash);
    return engine.Run();
  } catch (base::FatalError& error) {
    error.StampModule("PULLDOWN");
    throw;
  }
}

}  // namespace pulldown

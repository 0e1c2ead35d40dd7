#include "pulldown/pull_down.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "backend/keys.h"
#include "base/error.h"
#include "screen/input.h"
#include "screen/screen.h"

namespace pulldown {
namespace {

constexpr char kEnter = console::keys::kEnter;
constexpr char kEsc = console::keys::kEsc;
constexpr char kBullet = 7;  // the on-mark: a bullet in the screen font

// Mouse-driver functions reached through the gate.
constexpr std::int16_t kShowPointer = 1;
constexpr std::int16_t kHidePointer = 2;
constexpr std::int16_t kButtonStatus = 3;
constexpr std::int16_t kPressInfo = 5;
constexpr std::int16_t kReleaseInfo = 6;
constexpr std::int16_t kLeftButton = 0;
constexpr std::int16_t kRightButton = 1;

// Separator line characters (code page 437), joining the single frame.
constexpr char kTeeRight = '\xC3';   // the left end
constexpr char kHorizontal = '\xC4';
constexpr char kTeeLeft = '\xB4';    // the right end

constexpr std::int16_t kWindowStyleSingle = 2;
constexpr std::int16_t kFlashTimeoutTicks = 1;

// Only 20h counts as a blank.
std::string_view TrimBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

char UpperAscii(char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch; }

// A pixel coordinate of the driver as a 1-based cell: px / 8 + 1, rounded
// to the nearest whole number and a half to the even one. The driver
// reports multiples of 8, for which this is exact: 0 -> 1, 632 -> 80; 4 -> 2
// (1.5), 12 -> 2 (2.5).
std::int16_t CellOf(std::int16_t px) {
  int quotient = px / 8;
  int remainder = px % 8;
  if (remainder < 0) {
    remainder += 8;
    --quotient;
  }
  int cell = quotient + 1;
  if (remainder > 4 || (remainder == 4 && cell % 2 != 0)) ++cell;
  return static_cast<std::int16_t>(cell);
}

// The state of one PullDown call. The engine object lives exactly as long
// as the call, so its work arrays and its saved-region stack are allocated
// zero-filled on entry and freed on return. It holds references to the
// caller's table, menu number and item, and writes them only where the
// call's contract says.
class Engine {
 public:
  Engine(console::Console& con, const std::string& menu_bar, const MenuSettings& settings,
         MenuTable& table, std::int16_t& menu, std::int16_t& chosen_item)
      : con_(con),
        MenuBar(menu_bar),
        BarRow(settings.BarRow),
        BarCol(settings.BarCol),
        NormalAttr(settings.attrs.NormalAttr),
        HotAttr(settings.attrs.HotAttr),
        SelectAttr(settings.attrs.SelectAttr),
        DisabledAttr(settings.attrs.DisabledAttr),
        MouseOn(settings.MouseOn),
        CloseOnExit(settings.CloseOnExit),
        BoxEffect(settings.BoxEffect),
        SoundOn(settings.SoundOn),
        table_(table),
        StartMenu(menu),
        ChosenMenu(menu),
        ChosenItem(chosen_item) {}

  // Entry, then passes until FinishCall. A pass that leaves nothing to do
  // sleeps until the next input event: while a button is held with no new
  // event, repeating the press handling on the same position changes
  // nothing, so waiting there loses no transition. A pass that itself
  // waited for the buttons to go up is followed by the next pass at once:
  // the driver may have counted a release meanwhile, and that release
  // belongs to the next pass, not to whatever event comes after it.
  void Run() {
    Entry();
    while (!finished_) {
      waited_in_pass_ = false;
      Pass();
      if (!finished_ && !waited_in_pass_ && !con_.KeyWaiting()) con_.WaitForInput();
    }
  }

 private:
  struct MouseAnswer {
    std::int16_t ax = 0;
    std::int16_t bx = 0;
    std::int16_t cx = 0;
    std::int16_t dx = 0;
  };

  // Hides the pointer for the lifetime of the object. The driver counts
  // hides, so nested drawing steps nest these.
  class HiddenPointer {
   public:
    explicit HiddenPointer(Engine& engine) : engine_(engine) { engine_.Mouse(kHidePointer); }
    ~HiddenPointer() { engine_.Mouse(kShowPointer); }
    HiddenPointer(const HiddenPointer&) = delete;
    HiddenPointer& operator=(const HiddenPointer&) = delete;

   private:
    Engine& engine_;
  };

  // --- Table access -------------------------------------------------------
  // Titles outside 1..TitleCount have no items and no width; counts are kept
  // within the arrays' bounds.
  bool IsTitle(int t) const { return t >= 1 && t <= TitleCount; }
  int Items(int t) const {
    return IsTitle(t) ? std::clamp<int>(table_.ItemCount[t], 0, kMaxItems) : 0;
  }
  int Width(int t) const { return IsTitle(t) ? table_.MenuWidth[t] : 0; }
  static bool IsItemIndex(int i) { return i >= 0 && i <= kMaxItems; }
  std::int16_t Enabled(int t, int i) const {
    return IsTitle(t) && IsItemIndex(i) ? table_.ItemEnabled[t][i] : 0;
  }
  std::int16_t Toggle(int t, int i) const {
    return IsTitle(t) && IsItemIndex(i) ? table_.ItemToggle[t][i] : 0;
  }
  std::int16_t HotPos(int t, int i) const {
    return IsTitle(t) && IsItemIndex(i) ? table_.ItemHotPos[t][i] : 0;
  }
  const std::string& Text(int t, int i) const { return table_.ItemText[t][i]; }
  // During the call: "~" as the second character of the padded line.
  bool IsSeparator(int t, int i) const {
    if (i < 1 || i > Items(t)) return false;
    const std::string& line = Text(t, i);
    return line.size() >= 2 && line[1] == kSeparatorMark;
  }

  // --- Services -----------------------------------------------------------
  MouseAnswer Mouse(std::int16_t function, std::int16_t bx = 0) {
    MouseAnswer answer{function, bx, 0, 0};
    screen::MouseGate(con_, answer.ax, answer.bx, answer.cx, answer.dx, MouseOn);
    return answer;
  }

  // Function 3 until no button is down, sleeping between the queries.
  void WaitButtonsUp() {
    while (Mouse(kButtonStatus).bx > 0) {
      con_.WaitForInput();
      waited_in_pass_ = true;
    }
  }

  // The attribute byte of one cell; rows are 80 cells whatever the width,
  // and a column past 80 lands on the next row as in screen memory. Cells
  // off the screen are never written.
  void SetCellAttr(int row, int col, std::int16_t attr) {
    const long offset = static_cast<long>(row - 1) * console::kColumns + (col - 1);
    console::CellGrid& grid = con_.grid();
    if (offset < 0 || offset >= static_cast<long>(grid.rows()) * console::kColumns) return;
    grid.at(static_cast<int>(offset / console::kColumns) + 1,
            static_cast<int>(offset % console::kColumns) + 1)
        .attr = static_cast<std::uint8_t>(attr & 0xFF);
  }

  void Print(std::string_view text, int row, int col, std::int16_t attr) {
    screen::FastPrint(con_, text, static_cast<std::int16_t>(row), static_cast<std::int16_t>(col),
                      attr);
  }

  void ErrorSound() {
    if (SoundOn == 0) return;
    con_.speaker().Tone(700, 0.2);
    con_.speaker().Tone(880, 0.3);
  }

  // --- Entry --------------------------------------------------------------
  void Entry() {
    const MouseAnswer status = Mouse(kButtonStatus);
    EntryButtons = status.bx;
    MouseCol = CellOf(status.cx);
    MouseRow = CellOf(status.dx);

    Mouse(kPressInfo, kLeftButton);
    Mouse(kReleaseInfo, kLeftButton);
    Mouse(kReleaseInfo, kRightButton);
    Mouse(kHidePointer);

    CurItem = 0;
    CurMenu = 0;
    MenuOpen = 0;
    KeyText.clear();
    PrevMenu = 0;
    PrevItem = 0;

    std::int16_t kind = 0;
    screen::VideoKind(con_, kind);
    FlashWanted = ChosenItem < 0 ? 1 : 0;
    VideoSegment = kind > 1 ? 0xB800 : 0xB000;

    Print(MenuBar, BarRow, BarCol, NormalAttr);

    ScanTitles();
    for (int t = 1; t <= TitleCount; ++t) LayOutTitle(t);

    CurMenu = StartMenu;
    if (EntryButtons == 0) {
      MoveBarHighlight();
      ShowBarHotLetters();
    }
    Mouse(kShowPointer);
  }

  // A title starts at every non-blank that follows a blank; TitleStart is
  // first its 1-based position in MenuBar.
  void ScanTitles() {
    TitleCount = 0;
    const int length = static_cast<int>(MenuBar.size());
    for (int p = 1; p <= length - 1 && TitleCount < kMaxTitles; ++p) {
      if (MenuBar[p - 1] == ' ' && MenuBar[p] != ' ') {
        ++TitleCount;
        TitleStart[TitleCount] = static_cast<std::int16_t>(p + 1);
      }
    }
  }

  // The span counts the title, the blank before it and the blank after it
  // when there is one; TitleStart becomes a screen column; the items become
  // their padded lines.
  void LayOutTitle(int t) {
    const int length = static_cast<int>(MenuBar.size());
    int k = 0;
    for (int p = TitleStart[t]; p <= length; ++p) {
      ++k;
      if (MenuBar[p - 1] == ' ') break;
    }
    TitleSpan[t] = static_cast<std::int16_t>(k + 1);
    TitleStart[t] = static_cast<std::int16_t>(TitleStart[t] + BarCol - 1);

    for (int i = 1; i <= Items(t); ++i) {
      std::string& text = table_.ItemText[t][i];
      if (!text.empty() && text.front() == kSeparatorMark) {
        table_.ItemHotPos[t][i] = 0;
        table_.ItemToggle[t][i] = 0;
        table_.ItemEnabled[t][i] = 1;
      }
      text = PaddedLine(text, table_.MenuWidth[t]);
    }
  }

  // width blanks with the trimmed text written from the second cell on and
  // cut at the end of the line. A line without a second cell is the fatal
  // "Illegal function call".
  static std::string PaddedLine(std::string_view text, int width) {
    if (width < 2) console::Fail(console::Error::IllegalFunctionCall);
    std::string line(static_cast<std::size_t>(width), ' ');
    const std::string_view trimmed = TrimBlanks(text);
    const std::size_t room = static_cast<std::size_t>(width) - 1;
    line.replace(1, std::min(trimmed.size(), room), trimmed.substr(0, room));
    return line;
  }

  // --- The pass -----------------------------------------------------------
  void Pass() {
    con_.SetShiftState(static_cast<std::uint8_t>(con_.ShiftState() & ~console::kShiftAlt), 0);
    KeyText = con_.ReadKey();
    ReleaseCount = Mouse(kReleaseInfo, kLeftButton).bx;
    if (EntryButtons != 0) {
      Buttons = EntryButtons;
    } else {
      const MouseAnswer status = Mouse(kButtonStatus);
      Buttons = status.bx;
      MouseCol = CellOf(status.cx);
      MouseRow = CellOf(status.dx);
    }
    if (KeyText.empty() && ReleaseCount == 0 && Buttons == 0) return;
    EntryButtons = 0;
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
    const std::size_t from = static_cast<std::size_t>(TitleStart[t] - BarCol);
    if (from < 1 || from > MenuBar.size()) return;
    Print(std::string_view(MenuBar).substr(from - 1, static_cast<std::size_t>(TitleSpan[t])),
          BarRow, TitleStart[t] - 1, attr);
  }

  void MoveBarHighlight() {
    HiddenPointer hidden(*this);
    if (CurMenu < 1) CurMenu = TitleCount;
    if (CurMenu > TitleCount) CurMenu = 1;
    if (PrevMenu != 0) PrintTitleSpan(PrevMenu, NormalAttr);
    PrintTitleSpan(CurMenu, SelectAttr);
  }

  void HotAttrsFromHotAttr() {
    HotNormalAttr = static_cast<std::int16_t>((NormalAttr / 16) * 16 + HotAttr % 16);
    HotSelectAttr = static_cast<std::int16_t>((SelectAttr / 16) * 16 + HotAttr % 16);
  }

  void PaintBarHotLetters() {
    HiddenPointer hidden(*this);
    for (int k = 1; k <= TitleCount; ++k) {
      SetCellAttr(BarRow, TitleStart[k] + table_.TitleHotPos[k] - 1,
                  k == CurMenu ? HotSelectAttr : HotNormalAttr);
    }
  }

  void ShowBarHotLetters() {
    HotAttrsFromHotAttr();
    PaintBarHotLetters();
  }

  void PlainBarHotLetters() {
    HotNormalAttr = NormalAttr;
    HotSelectAttr = SelectAttr;
    PaintBarHotLetters();
  }

  std::int16_t ItemAttr(int i) const {
    return Enabled(CurMenu, i) == 0 ? DisabledAttr : NormalAttr;
  }

  // Item i of the current title in attr: the separator line from frame to
  // frame, or the padded text with the on-mark in place of its leading
  // blank when the toggle is on.
  void PrintItemLine(int i, std::int16_t attr) {
    const int t = CurMenu;
    if (i < 1 || i > Items(t)) return;
    const int row = BoxTop + i;
    if (IsSeparator(t, i)) {
      std::string line(static_cast<std::size_t>(Width(t)) + 2, kHorizontal);
      line.front() = kTeeRight;
      line.back() = kTeeLeft;
      Print(line, row, BoxLeft, attr);
      return;
    }
    const std::string& padded = Text(t, i);
    if (Toggle(t, i) > 0) {
      const auto first = padded.find_first_not_of(' ');
      std::string marked(1, kBullet);
      if (first != std::string::npos) marked += padded.substr(first);
      Print(marked, row, BoxLeft + 1, attr);
    } else {
      Print(padded, row, BoxLeft + 1, attr);
    }
  }

  void OpenDropDown() {
    HiddenPointer hidden(*this);
    screen::RestoreRegion(con_, SaveBuffer);
    const int t = CurMenu;
    BoxTop = static_cast<std::int16_t>(BarRow + 1);
    BoxLeft = static_cast<std::int16_t>((IsTitle(t) ? TitleStart[t] : 0) - 1);
    BoxBottom = static_cast<std::int16_t>(BoxTop + Items(t) + 1);
    BoxRight = static_cast<std::int16_t>(BoxLeft + Width(t) + 1);
    if (Items(t) != 0) {
      screen::WindowSpec window;
      window.title = "";
      window.title_pos = 0;
      window.top = BoxTop;
      window.left = BoxLeft;
      window.bottom = BoxBottom;
      window.right = BoxRight;
      window.attr = NormalAttr;
      window.style = kWindowStyleSingle;
      window.effect = BoxEffect;
      window.sound = 0;
      screen::OpenWindow(con_, window, SaveBuffer);
      for (int i = 1; i <= Items(t); ++i) PrintItemLine(i, ItemAttr(i));
    }
    PrevItem = 1;
  }

  void CloseDropDown() {
    HiddenPointer hidden(*this);
    screen::RestoreRegion(con_, SaveBuffer);
  }

  void CloseDropDownPointerHidden() {
    HiddenPointer hidden(*this);
    CloseDropDown();
  }

  void MoveItemHighlight() {
    HiddenPointer hidden(*this);
    const int n = Items(CurMenu);
    if (CurItem > n) CurItem = 1;
    if (CurItem < 1) CurItem = static_cast<std::int16_t>(n);
    if (PrevItem != 0 && !IsSeparator(CurMenu, PrevItem)) PrintItemLine(PrevItem, ItemAttr(PrevItem));
    if (!IsSeparator(CurMenu, CurItem)) PrintItemLine(CurItem, SelectAttr);
    PaintItemHotLetters();
  }

  void PaintItemHotLetters() {
    HiddenPointer hidden(*this);
    HotAttrsFromHotAttr();
    const int t = CurMenu;
    for (int i = 1; i <= Items(t); ++i) {
      if (Enabled(t, i) != 1 || HotPos(t, i) == 0) continue;
      SetCellAttr(BoxTop + i, BoxLeft + 1 + HotPos(t, i),
                  i == CurItem && CurItem > 0 ? HotSelectAttr : HotNormalAttr);
    }
  }

  void UnhighlightItem() {
    HiddenPointer hidden(*this);
    if (!IsSeparator(CurMenu, CurItem)) PrintItemLine(CurItem, ItemAttr(CurItem));
    PrevItem = 1;
    CurItem = 0;
    PaintItemHotLetters();
  }

  // --- Keyboard -----------------------------------------------------------
  // The character of MenuBar (1-based position) or of a padded line, or 0
  // where the position lies outside the text: such a hot letter matches no
  // key.
  static char CharAt(std::string_view text, int position) {
    if (position < 1 || position > static_cast<int>(text.size())) return 0;
    return text[static_cast<std::size_t>(position - 1)];
  }
  bool Matches(char hot) const {
    return hot != 0 && KeyText.size() == 1 && UpperAscii(KeyText[0]) == UpperAscii(hot);
  }
  char TitleHotLetter(int i) const {
    return CharAt(MenuBar, TitleStart[i] + table_.TitleHotPos[i] - BarCol);
  }
  char ItemHotLetter(int t, int i) const { return CharAt(Text(t, i), HotPos(t, i) + 1); }

  // Turns off every other item of title t that is on.
  void TurnOffOthers(int t, int chosen) {
    for (int j = 1; j <= Items(t); ++j) {
      std::int16_t& toggle = table_.ItemToggle[t][j];
      if (j != chosen && toggle > 0) toggle = static_cast<std::int16_t>(-toggle);
    }
  }

  // One step along the bar; the highlight wraps past either end.
  void StepTitle(int delta) {
    PrevMenu = CurMenu;
    CurMenu = static_cast<std::int16_t>(std::clamp(CurMenu + delta, 0, TitleCount + 1));
    MoveBarHighlight();
  }

  void HandleKey() {
    if (KeyText == std::string(1, kEnter)) {
      if (MenuOpen == 1 && Items(CurMenu) != 0 && Enabled(CurMenu, CurItem) == 0) {
        ErrorSound();
        return;
      }
      if (MenuOpen == 1 || Items(CurMenu) == 0) {
        FinishCall();
        return;
      }
      OpenDropDown();
      MenuOpen = 1;
      CurItem = 1;
      PlainBarHotLetters();
      MoveItemHighlight();
      return;
    }

    int KeyKind = 1;
    if (KeyText.size() == 2) {
      KeyText = KeyText.substr(1);
      KeyKind = 2;
    }
    const auto code = KeyText.empty() ? std::uint8_t{0} : static_cast<std::uint8_t>(KeyText[0]);

    if (KeyKind == 2 && (code == console::keys::kRight || code == console::keys::kLeft)) {
      StepTitle(code == console::keys::kRight ? 1 : -1);
      if (MenuOpen == 0) {
        ShowBarHotLetters();
      } else {
        CurItem = 1;
        if (Items(CurMenu) != 0) {
          OpenDropDown();
          MoveItemHighlight();
        } else {
          CloseDropDownPointerHidden();
        }
      }
      return;
    }

    if (KeyKind == 2 && MenuOpen == 1 && (code == console::keys::kUp || code == console::keys::kDown)) {
      const int n = Items(CurMenu);
      if (n == 0) return;
      const int step = code == console::keys::kDown ? 1 : -1;
      PrevItem = CurItem;
      CurItem = static_cast<std::int16_t>(CurItem + step);
      if (CurItem >= 1 && CurItem <= n && IsSeparator(CurMenu, CurItem)) {
        CurItem = static_cast<std::int16_t>(CurItem + step);
      }
      MoveItemHighlight();
      return;
    }

    if (KeyText == std::string(1, kEsc)) {
      if (MenuOpen == 1) {
        MenuOpen = 0;
        CloseDropDownPointerHidden();
        MoveBarHighlight();
        ErrorSound();
      }
      FinishCall();
      return;
    }

    if (KeyText.empty()) return;

    if (KeyKind == 1 && MenuOpen == 0) {
      for (int i = 1; i <= TitleCount; ++i) {
        if (!Matches(TitleHotLetter(i))) continue;
        PrevMenu = CurMenu;
        CurMenu = static_cast<std::int16_t>(i);
        CurItem = 1;
        if (Items(i) != 0) OpenDropDown();
        MenuOpen = 1;
        PlainBarHotLetters();
        MoveBarHighlight();
        if (Items(i) != 0) {
          MoveItemHighlight();
        } else {
          FinishCall();
        }
        return;
      }
    } else if (KeyKind == 1) {
      const int t = CurMenu;
      for (int i = 1; i <= Items(t); ++i) {
        if (HotPos(t, i) == 0 || Enabled(t, i) != 1 || !Matches(ItemHotLetter(t, i))) continue;
        PrevItem = CurItem;
        CurItem = static_cast<std::int16_t>(i);
        if (Toggle(t, i) == kRadioOff) TurnOffOthers(t, i);
        MoveItemHighlight();
        FinishCall();
        return;
      }
    }

    ErrorSound();
  }

  // --- Mouse --------------------------------------------------------------
  // On one of the cells of title i's highlight.
  bool OnTitle(int i) const {
    return MouseRow == BarRow && TitleStart[i] - 1 <= MouseCol &&
           MouseCol < TitleStart[i] + TitleSpan[i] - 1;
  }
  // On an item row of the open drop-down, frame columns included.
  bool OnItem() const {
    return MenuOpen == 1 && BarRow + 1 < MouseRow && MouseRow < BarRow + Items(CurMenu) + 2 &&
           BoxLeft - 1 < MouseCol && MouseCol < BoxRight + 1;
  }

  void HandlePress() {
    if (Buttons == 1) {
      if (MouseRow == BarRow) {
        // A cell shared by two highlights matches both; each match acts, so
        // the title on the right wins.
        for (int i = 1; i <= TitleCount; ++i) {
          if (!OnTitle(i)) continue;
          PrevMenu = CurMenu;
          CurMenu = static_cast<std::int16_t>(i);
          if (MenuOpen == 0) {
            PressState = 1;
            MenuOpen = 1;
            MoveBarHighlight();
            PlainBarHotLetters();
            OpenDropDown();
            PaintItemHotLetters();
          } else if (i != PrevMenu) {
            PressState = 1;
            CurItem = 0;
            MoveBarHighlight();
            OpenDropDown();
            PaintItemHotLetters();
          } else {
            if (CurItem > 0 && Items(CurMenu) != 0) UnhighlightItem();
            CurItem = 0;
          }
        }
      } else if (OnItem()) {
        PrevItem = CurItem;
        CurItem = static_cast<std::int16_t>(MouseRow - BarRow - 1);
        if (CurItem != PrevItem) MoveItemHighlight();
      } else if (MouseRow == BarRow + 1) {
        // The frame row: nothing.
      } else if (MenuOpen == 1 && ReleaseCount != 0) {
        ErrorSound();
        KeyText = std::string(1, kEsc);
        FinishCall();
      }
    } else if (Buttons == 2) {
      KeyText = std::string(1, kEsc);
      ErrorSound();
      FinishCall();
    }
  }

  void ReleaseOnItem() {
    if (Enabled(CurMenu, CurItem) == 1) {
      FinishCall();
      return;
    }
    PressState = 2;
    ErrorSound();
  }

  void CloseAndCancel() {
    PressState = 0;
    CloseDropDownPointerHidden();
    MenuOpen = 0;
    ErrorSound();
    KeyText = std::string(1, kEsc);
  }

  void HandleRelease() {
    const std::int16_t released = Mouse(kReleaseInfo, kLeftButton).bx;
    if (ReleaseCount == 0) ReleaseCount = released;
    if (ReleaseCount == 0) return;
    // Bounded: a press on a title sets 1 and every later value is reset or
    // ends the call within two releases, so this never leaves 16 bits.
    PressState = static_cast<std::int16_t>(PressState * 2);

    const bool on_bar = MouseRow == BarRow;
    if (PressState == 2) {
      if (on_bar && MenuOpen == 1) {
        // The item the button was dragged over before reaching the bar
        // outside every title is still highlighted; it is the line that
        // MoveItemHighlight takes the highlight from.
        PrevItem = CurItem;
        CurItem = 1;
        PlainBarHotLetters();
        if (Items(CurMenu) == 0) {
          FinishCall();
          return;
        }
        MoveItemHighlight();
      } else if (OnItem()) {
        ReleaseOnItem();
        if (finished_) return;
      } else if (MenuOpen == 1) {
        CloseAndCancel();
        FinishCall();
        return;
      }
    } else {
      if (on_bar && MenuOpen == 1) {
        MenuOpen = 0;
        PressState = 0;
        CloseDropDownPointerHidden();
        KeyText = std::string(1, kEsc);
        FinishCall();
        return;
      }
      if (OnItem()) {
        ReleaseOnItem();
        if (finished_) return;
      } else if (MenuOpen == 1) {
        CloseAndCancel();
        FinishCall();
        return;
      }
    }
    WaitButtonsUp();
  }

  // --- The way out --------------------------------------------------------
  void FinishCall() {
    PressState = 0;
    Mouse(kHidePointer);

    ChosenMenu = CurMenu;
    ChosenItem = CurItem;
    if (CurItem > Items(CurMenu) || KeyText == std::string(1, kEsc) ||
        IsSeparator(CurMenu, CurItem)) {
      ChosenItem = 0;
    }

    if (FlashWanted == 1 && ChosenItem > 0) {
      for (int n = 0; n < 3; ++n) {
        PrintItemLine(ChosenItem, SelectAttr);
        std::int16_t wait = kFlashTimeoutTicks;
        screen::WaitKeyOrClick(con_, wait);
        PrintItemLine(ChosenItem, NormalAttr);
        wait = kFlashTimeoutTicks;
        screen::WaitKeyOrClick(con_, wait);
      }
      PrintItemLine(ChosenItem, SelectAttr);
    }

    if (ChosenItem > 0) {
      std::int16_t& toggle = table_.ItemToggle[ChosenMenu][ChosenItem];
      if (toggle == kRadioOff) TurnOffOthers(ChosenMenu, ChosenItem);
      if (toggle != kRadioOn) toggle = static_cast<std::int16_t>(-toggle);
    }

    if (CloseOnExit == 1) screen::RestoreRegion(con_, SaveBuffer);

    Mouse(kShowPointer);
    Mouse(kReleaseInfo, kLeftButton);
    Mouse(kReleaseInfo, kRightButton);

    for (int t = 1; t <= TitleCount; ++t) {
      for (int i = 1; i <= Items(t); ++i) {
        std::string& text = table_.ItemText[t][i];
        text = std::string(TrimBlanks(text));
      }
    }

    while (Mouse(kButtonStatus).bx != 0) con_.WaitForInput();
    finished_ = true;
  }

  console::Console& con_;

  // Arguments.
  const std::string& MenuBar;
  const std::int16_t BarRow;
  const std::int16_t BarCol;
  const std::int16_t NormalAttr;
  const std::int16_t HotAttr;
  const std::int16_t SelectAttr;
  const std::int16_t DisabledAttr;
  const std::int16_t MouseOn;
  const std::int16_t CloseOnExit;
  const std::int16_t BoxEffect;
  const std::int16_t SoundOn;
  MenuTable& table_;
  // StartMenu and ChosenMenu are the caller's one variable: read on entry,
  // written by FinishCall.
  std::int16_t& StartMenu;
  std::int16_t& ChosenMenu;
  std::int16_t& ChosenItem;

  // Working state of the call.
  std::array<std::int16_t, 21> TitleStart{};
  std::array<std::int16_t, 21> TitleSpan{};
  std::int16_t TitleCount = 0;
  screen::SavedRegionStack SaveBuffer{2001};  // holds at most the open drop-down
  std::int16_t CurMenu = 0;
  std::int16_t CurItem = 0;
  std::int16_t PrevMenu = 0;
  std::int16_t PrevItem = 0;
  std::int16_t MenuOpen = 0;  // 0 BarMode, 1 DropDownMode
  std::int16_t BoxTop = 0;
  std::int16_t BoxLeft = 0;
  std::int16_t BoxBottom = 0;
  std::int16_t BoxRight = 0;
  std::int16_t HotNormalAttr = 0;
  std::int16_t HotSelectAttr = 0;
  // Kept for the record: cells are addressed through the console's grid.
  std::uint16_t VideoSegment = 0;
  std::int16_t FlashWanted = 0;
  std::int16_t EntryButtons = 0;
  std::int16_t Buttons = 0;
  std::int16_t MouseCol = 0;
  std::int16_t MouseRow = 0;
  std::int16_t ReleaseCount = 0;
  // 0 none; 1 a press on a title opened or switched a drop-down; doubled at
  // every counted release, so 2 marks the release that belongs to that
  // press (or follows a refused release on a disabled item).
  std::int16_t PressState = 0;
  // "", one character, or "\0" + scan code until HandleKey decodes it; Esc
  // also marks a cancelled call.
  std::string KeyText;
  bool finished_ = false;
  bool waited_in_pass_ = false;  // the current pass took input in itself
};

}  // namespace

void PullDown(console::Console& con, const std::string& MenuBar, const MenuSettings& settings,
              MenuTable& table, std::int16_t& menu, std::int16_t& ChosenItem) {
  try {
    Engine engine(con, MenuBar, settings, table, menu, ChosenItem);
    engine.Run();
  } catch (console::FatalError& error) {
    error.StampModule("PULLDOWN");
    throw;
  }
}

}  // namespace pulldown

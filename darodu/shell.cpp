#include "darodu/shell.h"

#include <string_view>
#include <variant>

#include "clients/actions.h"
#include "darodu/menus.h"

namespace darodu {
namespace {

bool TailHas(const std::string& tail, std::string_view word) {
  return tail.find(word) != std::string::npos;
}

}  // namespace

Shell::Shell(console::Console& con, files::RecordFiles& files, files::Printer& printer,
             std::string credit)
    : con_(con), files_(files), printer_(printer), credit_(std::move(credit)) {}

int Shell::Run() {
  StartUp();
  for (;;) {
    SetUpCycle();
    Next next = Next::kPoll;
    while (next == Next::kPoll) next = Poll();
    if (next == Next::kQuit) {
      Quit();
      return 0;
    }
  }
}

void Shell::StartUp() {
  header_ = clients::OpenConfigFile(files_);

  DrawTitleScreen();
  // Any accepted line ends the wait. Blue on blue, so that neither the
  // question mark nor the typing shows.
  std::string answer;
  con_.PromptedInput("", answer);

  // Open until Quit; other darodus and clientdats may use it meanwhile.
  // Every write reaches the disk before the program goes on.
  store_.emplace(files_, clients::StoreMode::kInPlace);

  table_ = std::make_unique<pulldown::MenuTable>();
}

void Shell::DrawTitleScreen() {
  struct Step {
    int fg, bg, row, col;
    std::string_view text;
  };
  const std::string& header1 = header_[0];
  const std::string credit = "  " + credit_.substr(0, kCreditWidth);
  const Step steps[] = {
      {8, 7, 9, 20, std::string_view("                                        ")},
      {14, 1, 11, 19, "      "},
      {14, 1, 11, 27, " CLIENT DATA BASE FOR:"},
      {14, 1, 13, 32, header1},
      {14, 1, 15, 1, "                   "},
      {7, 7, 15, 20, "                                        "},
      {14, 1, 15, 61, " "},
      {14, 1, 21, 3, "PROGRAM DESIGN"},
      {14, 1, 22, 1, "  AND DEVELOPMENT:"},
      {14, 1, 24, 1, credit},
  };
  con_.SetColors(7, 1);
  con_.ClearScreen();
  for (const Step& step : steps) {
    con_.SetColors(step.fg, step.bg);
    con_.MoveCursor(step.row, step.col);
    con_.PrintText(step.text);
  }
  con_.SetColors(1, 1);
}

void Shell::SetUpCycle() {
  const std::string& tail = con_.CommandTail();
  const int background = TailHas(tail, "BW") ? 0 : 1;
  engine_.mouse_on = !TailHas(tail, "IM");
  con_.SetColors(7, background);
  int screen_rows = 25;
  if (TailHas(tail, "43")) screen_rows = 43;
  if (TailHas(tail, "50")) screen_rows = 50;
  con_.SetScreenSize(80, screen_rows);
  con_.ClearScreen();

  // The header lines as CFG.DAT holds them now: a clientdat header run
  // meanwhile shows at the next redraw.
  header_ = clients::ReadConfigFile(files_);
  con_.MoveCursor(23, 1);
  for (const std::string& line : header_) {
    con_.TabTo(4);
    con_.PrintText(line);
    con_.EndLine();
  }

  for (int t = 1; t <= pulldown::kMaxTitles; ++t) table_->title_hot_pos[t] = 1;
  FillMenuTable(kMenus, *table_);

  menu_bar_ = MenuBar();
  engine_.bar_row = 1;
  engine_.bar_col = 1;
  engine_.attrs = {.normal = 112, .hot = 127, .select = 7, .disabled = 120};
  engine_.close_on_exit = true;
  menu_ = 1;
  engine_.sound_on = true;
  engine_.box_effect = 4;

  con_.SetColors(0, 7);
  con_.MoveCursor(1, 1);
  con_.PrintText(menu_bar_);
  con_.EndLine();

  // The pointer: the cell under it keeps its background and shows a bright
  // white diamond (04h), blink off.
  devices::MouseDriver& mouse = con_.mouse();
  mouse.Reset();
  mouse.ShowPointer();
  mouse.SetTextPointer(0x7000, 0x0F04);
}

Shell::Next Shell::Poll() {
  item_ = -1;
  const bool alt = con_.AltPressed();
  const devices::MouseStatus mouse = con_.mouse().Status();

  // The left button alone on the bar's row, or Alt held; the column plays
  // no part.
  const bool opened = (mouse.buttons == 1 && mouse.row == 1) || alt;
  if (opened) OpenMenu();

  // Dispatch, tested on every pass: without an engine call the item is
  // still -1 and nothing runs.
  if (const MenuAction* action = ActionOf(kMenus, menu_, item_)) {
    if (std::holds_alternative<QuitProgram>(*action)) return Next::kQuit;
    clients::ActionContext actions = Actions();
    std::get<ClientAction> (*action)(actions);
    return Next::kNewCycle;
  }
  // Nothing to do until the keyboard or the mouse says something. After a
  // cancelled menu the next pass comes at once, as the loop has no pause.
  if (!opened) con_.WaitForInput();
  return Next::kPoll;
}

void Shell::OpenMenu() {
  con_.FlushKeys();
  // A negative item asks for the chosen item to flash.
  const pulldown::MenuChoice choice =
      pulldown::PullDown(con_, menu_bar_, engine_, *table_, menu_, item_ < 0);
  menu_ = choice.menu;
  item_ = choice.item;

  con_.SetColors(7, 1);
  // The engine returns a title of its bar and an item of that title, or 0.
  const bool in_table =
      menu_ >= 0 && menu_ <= pulldown::kMaxTitles && item_ >= 0 && item_ <= pulldown::kMaxItems;
  using pulldown::Toggle;
  if (const Toggle toggle = in_table ? table_->toggle(menu_, item_) : Toggle::kPlain;
      toggle != Toggle::kPlain) {
    con_.MoveCursor(24, 40);
    con_.PrintText(pulldown::IsOn(toggle) ? "ON   " : "OFF  ");
  }
  con_.mouse().HidePointer();
  con_.SetColors(0, 7);
  con_.MoveCursor(1, 1);
  con_.PrintText(menu_bar_);
  con_.mouse().ShowPointer();
}

void Shell::Quit() {
  table_.reset();
  con_.mouse().HidePointer();
  con_.SetColors(7, 0);
  clients::CloseConfigFile(files_);
  store_->Close();
  con_.ClearScreen();
  con_.Present();
}

clients::ActionContext Shell::Actions() { return {con_, *store_, files_, printer_}; }

}  // namespace darodu

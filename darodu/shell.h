// The shell: start-up, the title screen, the main screen built anew at every
// cycle, the polling loop that opens the menu when Alt is held or the bar is
// clicked, the dispatch of the chosen action, and Quit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "clients/actions.h"
#include "clients/records.h"
#include "console/console.h"
#include "files/printer.h"
#include "files/record_file.h"
#include "pulldown/menu_table.h"
#include "pulldown/pull_down.h"

namespace darodu {

// The longest credit the title screen shows: with the two blanks before it
// and the title prompt's "? " after it, row 24 is full but never ended,
// since a line end there would scroll the whole title screen up a row.
inline constexpr std::size_t kCreditWidth = 76;

class Shell {
 public:
  // credit: the developer's name on the title screen's credit line, in code
  // page 437; only its first kCreditWidth characters are shown. Pre: con, files and printer outlive the shell; files has no
  // file 1 or 2 open.
  Shell(console::Console& con, console::RecordFiles& files, console::Printer& printer,
        std::string credit);

  // Runs the program from start-up to Quit and returns the exit status (0).
  // A failing service throws console::FatalError.
  int Run();

 private:
  void StartUp();
  void DrawTitleScreen();
  void SetUpCycle();
  // One pass of the polling loop. Returns false once Quit was chosen;
  // sets new_cycle after a client action.
  bool Poll(bool& new_cycle);
  void OpenMenu();
  void Quit();
  // One mouse-driver call through the shell's register record; the answer
  // is written back into the four words.
  void Mouse(std::int16_t& ax, std::int16_t& bx, std::int16_t& cx, std::int16_t& dx);
  // A call whose answer is not looked at.
  void MouseCall(std::int16_t function, std::int16_t bx = 0, std::int16_t cx = 0,
                 std::int16_t dx = 0);
  clients::ActionContext Actions();

  console::Console& con_;
  console::RecordFiles& files_;
  console::Printer& printer_;
  std::string credit_;

  clients::ConfigRecord config_;
  clients::ClientRecord client_;
  std::int16_t background_ = 1;
  std::int16_t screen_rows_ = 25;
  std::unique_ptr<pulldown::MenuTable> table_;
  std::string menu_bar_;
  pulldown::MenuSettings engine_;
  // One variable passed as both the engine's StartMenu and ChosenMenu.
  std::int16_t menu_ = 1;
  std::int16_t item_ = -1;
  // The driver's register record: AX, BX, CX, DX, BP, SI, DI, flags. Only
  // the first four words are set by a call; the rest keep what the driver
  // left.
  std::array<std::int16_t, 8> registers_{};
  std::int16_t buttons_ = 0;
  std::int16_t mouse_x_ = 0;
  std::int16_t mouse_y_ = 0;
};

}  // namespace darodu

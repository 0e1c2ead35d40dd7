// The shell: start-up, the title screen, the main screen built anew at every
// cycle, the polling loop that opens the menu when Alt is held or the bar is
// clicked, the dispatch of the chosen action, and Quit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "clients/actions.h"
#include "clients/client_store.h"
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
  // page 437; only its first kCreditWidth characters are shown. Pre: con, files and printer outlive
  // the shell; files has no data file open.
  Shell(console::Console& con, files::RecordFiles& files, files::Printer& printer,
        std::string credit);

  // Runs the program from start-up to Quit and returns the exit status (0).
  // A failing service throws base::FatalError.
  int Run();

 private:
  // What the polling loop does after a pass.
  enum class Next { kPoll, kNewCycle, kQuit };

  void StartUp();
  void DrawTitleScreen();
  void SetUpCycle();
  Next Poll();
  void OpenMenu();
  void Quit();
  clients::ActionContext Actions();

  console::Console& con_;
  files::RecordFiles& files_;
  files::Printer& printer_;
  std::string credit_;

  clients::HeaderLines header_;  // CFG.DAT's, read at start-up and at each cycle set-up
  std::optional<clients::ClientStore> store_;  // from the end of the title screen
  std::unique_ptr<pulldown::MenuTable> table_;
  std::string menu_bar_;
  pulldown::MenuSettings engine_;
  // The title the next opening starts on and the engine's last answer: 1
  // after every cycle set-up, then the title the engine last returned.
  std::int16_t menu_ = 1;
  // The item the engine chose; -1 on a pass that did not open the menu.
  std::int16_t item_ = -1;
};

}  // namespace darodu

// A console over the headless back end, with helpers that show the screen as
// text so that a failing comparison prints what was there.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "console/console.h"
#include "tests/support/headless/headless_backend.h"
#include "tests/support/pictures.h"

namespace console {

class ConsoleTest : public ::testing::Test {
 protected:
  explicit ConsoleTest(std::string_view command_tail = "")
      : owned_(std::make_unique<headless::HeadlessBackend>()),
        backend(*owned_),
        con(std::move(owned_), command_tail) {}

  // Rows top..bottom of the console's grid, trailing blanks removed, one
  // line a row.
  std::string Rows(int top, int bottom) const { return Trimmed(con.grid(), top, bottom); }
  // The same of the last frame the back end was given.
  std::string ShownRows(int top, int bottom) const {
    return Trimmed(backend.screen(), top, bottom);
  }

  static std::string Trimmed(const backend::CellGrid& grid, int top, int bottom) {
    std::string out;
    for (int row = top; row <= bottom; ++row) {
      std::string line = testing_support::Text(grid, row, 1, row, backend::kColumns);
      line.pop_back();  // the picture's own line end
      line.erase(line.find_last_not_of(' ') + 1);
      out += line;
      out += '\n';
    }
    return out;
  }

  // Marks every row with its number ("r1", "r2", ...) at column 1.
  void NumberRows() {
    for (int row = 1; row <= con.rows(); ++row) {
      con.MoveCursor(row, 1);
      con.PrintText("r" + std::to_string(row));
    }
  }

 private:
  std::unique_ptr<headless::HeadlessBackend> owned_;

 protected:
  headless::HeadlessBackend& backend;
  Console con;
};

}  // namespace console

// A console on the headless back end for the screen routines' tests, with
// the back end kept at hand to script input and to look at what was shown.
#pragma once

#include <memory>
#include <utility>

#include "console/console.h"
#include "tests/support/headless/headless_backend.h"

namespace screen_test {

template <class Backend = headless::HeadlessBackend>
struct Rig {
  explicit Rig(bool mouse = true)
      : owned(Make(mouse)), backend(*owned), con(std::move(owned), "") {}

  // Fills the screen with a pattern that no routine writes, so that a
  // stray write shows: row r, column c holds 'a' + (r + c) % 26 in
  // attribute 1Eh.
  void Pattern() {
    for (int r = 1; r <= con.rows(); ++r) {
      for (int c = 1; c <= backend::kColumns; ++c) {
        con.grid().at(r, c) = backend::Cell{static_cast<std::uint8_t>('a' + (r + c) % 26), 0x1E};
      }
    }
  }

  std::unique_ptr<Backend> owned;
  Backend& backend;
  console::Console con;

 private:
  static std::unique_ptr<Backend> Make(bool mouse) {
    auto made = std::make_unique<Backend>();
    made->mouse = mouse;
    return made;
  }
};

}  // namespace screen_test

// Settings read from the environment once, at start-up, and passed down.
#pragma once

#include <optional>
#include <string>

namespace console {

struct Settings {
  // The developer's name on the title screen's credit line (DARODU_CREDIT).
  std::string credit = "DARODU DEVELOPERS";
  // The printer destination (DARODU_PRINTER); see printer.h.
  std::optional<std::string> printer;
  // The terminal type (TERM) and whether it promises 24-bit colour
  // (COLORTERM), for the terminal back end.
  std::string term;
  std::string colorterm;
};

// The only place that reads the environment.
Settings ReadSettings();

}  // namespace console

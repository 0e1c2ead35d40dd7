#include "base/settings.h"

#include <cstdlib>

namespace console {
namespace {

// An unset variable and one set to the empty text both leave the default:
// "DARODU_PRINTER=" on a command line means "no particular printer", not a
// file with an empty name.
std::optional<std::string> Variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

Settings ReadSettings() {
  Settings settings;
  if (auto credit = Variable("DARODU_CREDIT")) settings.credit = std::move(*credit);
  settings.printer = Variable("DARODU_PRINTER");
  settings.term = Variable("TERM").value_or("");
  settings.colorterm = Variable("COLORTERM").value_or("");
  return settings;
}

}  // namespace console

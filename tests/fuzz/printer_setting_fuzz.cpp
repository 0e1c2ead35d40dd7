// Fuzzes the printer settings as read from the environment: the
// DARODU_PRINTER value (a "|" command split into its arguments) and
// DARODU_PRINTER_TIMEOUT. Nothing is ever run or opened here: the input
// only goes through the parsers, whose answers must hold together.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <stdlib.h>

#include "base/settings.h"
#include "files/printer.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Blank(char c) { return c == ' ' || c == '\t'; }

void CheckArguments(std::string_view command) {
  const auto args = files::CommandArguments(command);
  // The arguments are the text's words, in order, none empty and none with
  // a blank: joined up they are the text without its blanks and tabs.
  std::string words;
  for (const char c : command) {
    if (!Blank(c)) words += c;
  }
  std::string joined;
  for (const std::string& arg : args) {
    Check(!arg.empty());
    for (const char c : arg) Check(!Blank(c));
    joined += arg;
  }
  Check(joined == words);
  Check(args.empty() == words.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // DARODU_PRINTER up to the first line end, DARODU_PRINTER_TIMEOUT after
  // it; an environment value ends at its first zero byte.
  const std::size_t cut = input.find('\n');
  const std::string printer(input.substr(0, cut).substr(0, input.substr(0, cut).find('\0')));
  std::string timeout(cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1));
  timeout = timeout.substr(0, timeout.find('\0'));

  if (!printer.empty() && printer[0] == '|') CheckArguments(std::string_view(printer).substr(1));
  CheckArguments(printer);

  ::setenv("DARODU_PRINTER", printer.c_str(), 1);
  ::setenv("DARODU_PRINTER_TIMEOUT", timeout.c_str(), 1);
  const base::Settings settings = base::ReadSettings();
  // An empty value means "not set"; any other is kept as it is.
  Check(printer.empty() ? !settings.printer : settings.printer == printer);
  Check(settings.printer_timeout > std::chrono::milliseconds::zero());
  Check(settings.printer_timeout <= std::chrono::hours(24));
  // A timeout that is not taken says so, and leaves the default.
  if (!settings.problem.empty()) Check(settings.printer_timeout == base::kDefaultPrinterTimeout);
  return 0;
}

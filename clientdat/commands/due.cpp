// clientdat due: the clients whose next service falls in a span of days.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <ostream>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "clientdat/commands/client_file.h"
#include "clientdat/commands/client_lines.h"
#include "clientdat/commands/command.h"
#include "clientdat/commands/handlers.h"
#include "clientdat/due.h"
#include "clientdat/text.h"

namespace clientdat {
namespace {

std::chrono::year_month_day Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return std::chrono::year_month_day{std::chrono::year(local.tm_year + 1900),
                                     std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                                     std::chrono::day(static_cast<unsigned>(local.tm_mday))};
}

}  // namespace

// The clients whose next service, counted from DATE STARTED every HOW
// OFTEN, falls between DATE (today unless --on) and DAYS later (none unless
// --within), soonest first. Clients whose two fields cannot be read are
// listed after them with the text that could not be read.
int Due(const Invocation& call) {
  const Arguments parsed = ParseArguments(call.args, {.on = true, .within = true});
  if (!parsed.operands.empty()) Refuse("due takes no arguments but --on DATE and --within DAYS");
  std::chrono::year_month_day from = Today();
  if (parsed.on) {
    const auto date = ParseDate(*parsed.on);
    if (!date) Refuse("--on \"" + *parsed.on + "\" is not a date (MM/DD/YY or YYYY-MM-DD)");
    from = *date;
  }
  int within = 0;
  if (parsed.within) {
    const auto [end, error] = std::from_chars(
        parsed.within->data(), parsed.within->data() + parsed.within->size(), within);
    if (error != std::errc() || end != parsed.within->data() + parsed.within->size() ||
        within < 0 || within > 36600) {
      Refuse("--within \"" + *parsed.within + "\" is not a number of days (0 to 36600)");
    }
  }
  const std::chrono::sys_days until = std::chrono::sys_days(from) + std::chrono::days(within);

  struct DueClient {
    std::chrono::sys_days next;
    std::int32_t n;
    std::string line;
  };
  std::vector<DueClient> due;
  std::vector<std::string> unreadable;
  ForEachShownClient(call.dir, call.err, [&](std::int32_t n, std::span<const std::uint8_t> record) {
    const std::string started = StoredToUtf8(Field(record, kStartedField));
    const std::string often = StoredToUtf8(Field(record, kOftenField));
    const auto start = ParseDate(started);
    const auto period = ParseHowOften(often);
    if (!start || !period) {
      std::string line;
      AppendClientLine(line, n, record);
      line.pop_back();
      line += ": ";
      if (!start) line += "DATE STARTED \"" + started + "\"";
      if (!start && !period) line += ", ";
      if (!period) line += "HOW OFTEN \"" + often + "\"";
      unreadable.push_back(std::move(line));
      return;
    }
    const auto next = std::chrono::sys_days(NextService(*start, *period, from));
    if (next > until) return;
    std::string line = FormatDate(std::chrono::year_month_day(next)) + "  ";
    AppendClientLine(line, n, record);
    line.pop_back();
    line += "  (" + often + ")\n";
    due.push_back({next, n, std::move(line)});
  });
  std::stable_sort(due.begin(), due.end(),
                   [](const DueClient& a, const DueClient& b) { return a.next < b.next; });
  std::string text;
  for (const DueClient& client : due) text += client.line;
  if (!unreadable.empty()) {
    if (!due.empty()) text += '\n';
    text += "Cannot tell when these are due (the text that could not be read):\n";
    for (const std::string& line : unreadable) text += line + '\n';
  }
  call.out << text;
  return 0;
}

}  // namespace clientdat

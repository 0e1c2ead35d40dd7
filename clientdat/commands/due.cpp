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

// The days due asks about: from DATE (today unless --on) to DAYS later
// (none unless --within).
struct DueSpan {
  std::chrono::year_month_day from;
  std::chrono::sys_days until;
};

DueSpan SpanOf(const Arguments& parsed) {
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
  return {from, std::chrono::sys_days(from) + std::chrono::days(within)};
}

struct DueClient {
  std::chrono::sys_days next;
  std::int32_t n;
  std::string line;
};

// The clients due in span, soonest first, and the lines of those whose
// DATE STARTED or HOW OFTEN cannot be read, in slot order.
struct DueList {
  std::vector<DueClient> due;
  std::vector<std::string> unreadable;
};

// The client's line with the text that could not be read, e.g.
//     7  SMITH: DATE STARTED "soon", HOW OFTEN "now and then"
std::string UnreadableLine(std::int32_t n, clients::StoredRecord record,
                           const std::string& started, const std::string& often, bool start_read,
                           bool often_read) {
  std::string line;
  AppendClientLine(line, n, record);
  line.pop_back();
  line += ": ";
  if (!start_read) line += "DATE STARTED \"" + started + "\"";
  if (!start_read && !often_read) line += ", ";
  if (!often_read) line += "HOW OFTEN \"" + often + "\"";
  return line;
}

DueList ListDue(const Invocation& call, const DueSpan& span) {
  DueList list;
  ForEachShownClient(call.dir, call.err, [&](std::int32_t n, clients::StoredRecord record) {
    const std::string started =
        StoredToUtf8(clients::StoredText(record, clients::FieldId::kStarted));
    const std::string often = StoredToUtf8(clients::StoredText(record, clients::FieldId::kOften));
    const auto start = ParseDate(started);
    const auto period = ParseHowOften(often);
    if (!start || !period) {
      list.unreadable.push_back(UnreadableLine(n, record, started, often, start.has_value(),
                                               period.has_value()));
      return;
    }
    const auto next = std::chrono::sys_days(NextService(*start, *period, span.from));
    if (next > span.until) return;
    std::string line = FormatDate(std::chrono::year_month_day(next)) + "  ";
    AppendClientLine(line, n, record);
    line.pop_back();
    line += "  (" + often + ")\n";
    list.due.push_back({next, n, std::move(line)});
  });
  std::stable_sort(list.due.begin(), list.due.end(),
                   [](const DueClient& a, const DueClient& b) { return a.next < b.next; });
  return list;
}

}  // namespace

// The clients whose next service, counted from DATE STARTED every HOW
// OFTEN, falls between DATE (today unless --on) and DAYS later (none unless
// --within), soonest first. Clients whose two fields cannot be read are
// listed after them with the text that could not be read.
int Due(const Invocation& call) {
  const Arguments parsed = ParseArguments(call.args, {.on = true, .within = true});
  if (!parsed.operands.empty()) Refuse("due takes no arguments but --on DATE and --within DAYS");
  const DueList list = ListDue(call, SpanOf(parsed));
  std::string text;
  for (const DueClient& client : list.due) text += client.line;
  if (!list.unreadable.empty()) {
    if (!list.due.empty()) text += '\n';
    text += "Cannot tell when these are due (the text that could not be read):\n";
    for (const std::string& line : list.unreadable) text += line + '\n';
  }
  call.out << text;
  return 0;
}

}  // namespace clientdat

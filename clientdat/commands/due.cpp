// clientdat due: the clients whose next service falls in a span of days,
// or the calendar of every client's services.
#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "clientdat/calendar.h"
#include "clientdat/commands/client_file.h"
#include "clientdat/commands/client_lines.h"
#include "clientdat/commands/command.h"
#include "clientdat/commands/listing.h"
#include "clientdat/due.h"
#include "clientdat/text.h"
#include "clients/client.h"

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

using clients::FieldId;

// A client whose DATE STARTED or HOW OFTEN cannot be read, with the text
// that could not be: DATE STARTED "soon", HOW OFTEN "now and then".
struct Unreadable {
  std::int32_t n;
  std::string name;
  std::string line;  // as list prints the client
  std::string texts;
};

Unreadable UnreadableOf(std::int32_t n, clients::StoredRecord record, const std::string& started,
                        const std::string& often, bool start_read, bool often_read) {
  Unreadable client{n, StoredToUtf8(clients::StoredText(record, FieldId::kName)), {}, {}};
  AppendClientLine(client.line, n, record);
  client.line.pop_back();
  if (!start_read) client.texts += "DATE STARTED \"" + started + "\"";
  if (!start_read && !often_read) client.texts += ", ";
  if (!often_read) client.texts += "HOW OFTEN \"" + often + "\"";
  return client;
}

// Calls each(n, record, start, period) for every shown client whose DATE
// STARTED and HOW OFTEN can be read, in slot order; returns those whose
// cannot.
using EachScheduled =
    std::function<void(std::int32_t, clients::StoredRecord, std::chrono::year_month_day, Period)>;

std::vector<Unreadable> ForEachScheduled(const Invocation& call, const EachScheduled& each) {
  std::vector<Unreadable> unreadable;
  ForEachShownClient(call, [&](std::int32_t n, clients::StoredRecord record) {
    const std::string started = StoredToUtf8(clients::StoredText(record, FieldId::kStarted));
    const std::string often = StoredToUtf8(clients::StoredText(record, FieldId::kOften));
    const auto start = ParseDate(started);
    const auto period = ParseHowOften(often);
    if (!start || !period) {
      unreadable.push_back(
          UnreadableOf(n, record, started, often, start.has_value(), period.has_value()));
      return;
    }
    each(n, record, *start, *period);
  });
  return unreadable;
}

struct DueClient {
  std::chrono::sys_days next;
  std::int32_t n;
  clients::EncodedRecord record;
};

// The clients due in span, soonest first, and those whose schedule cannot
// be read.
struct DueList {
  std::vector<DueClient> due;
  std::vector<Unreadable> unreadable;
};

DueList ListDue(const Invocation& call, const DueSpan& span) {
  DueList list;
  list.unreadable = ForEachScheduled(call, [&](std::int32_t n, clients::StoredRecord record,
                                               std::chrono::year_month_day start, Period period) {
    const auto next = std::chrono::sys_days(NextService(start, period, span.from));
    if (next > span.until) return;
    DueClient& client = list.due.emplace_back(DueClient{next, n, {}});
    std::memcpy(client.record.data(), record.data(), record.size());
  });
  std::stable_sort(list.due.begin(), list.due.end(),
                   [](const DueClient& a, const DueClient& b) { return a.next < b.next; });
  return list;
}

std::string IsoDate(std::chrono::year_month_day date) {
  const std::string us = FormatDate(date);  // MM/DD/YYYY
  return us.substr(6) + "-" + us.substr(0, 2) + "-" + us.substr(3, 2);
}

void WriteText(const DueList& list, std::ostream& out) {
  std::string text;
  for (const DueClient& client : list.due) {
    text += FormatDate(std::chrono::year_month_day(client.next)) + "  ";
    AppendClientLine(text, client.n, client.record);
    text.pop_back();
    text += "  (" + StoredToUtf8(clients::StoredText(client.record, FieldId::kOften)) + ")\n";
  }
  if (!list.unreadable.empty()) {
    if (!list.due.empty()) text += '\n';
    text += "Cannot tell when these are due (the text that could not be read):\n";
    for (const Unreadable& client : list.unreadable) {
      text += client.line + ": " + client.texts + '\n';
    }
  }
  out << text;
}

// For scripts and calendars the output holds only clients with a schedule;
// those without one are told on standard error.
void WarnUnreadable(const std::vector<Unreadable>& unreadable, std::ostream& err) {
  for (const Unreadable& client : unreadable) {
    err << "clientdat: warning: cannot tell when client " << client.n << " (" << client.name
        << ") is due: " << client.texts << '\n';
  }
}

void WriteTable(Listing listing, const std::vector<DueClient>& due, std::ostream& out) {
  TextOut output(ToStream(out));
  static constexpr std::string_view kNext[] = {"NextService"};
  ClientTable table(listing, output, kNext);
  for (const DueClient& client : due) {
    const std::string next[] = {IsoDate(std::chrono::year_month_day(client.next))};
    table.Add(client.n, client.record, next);
  }
  table.Finish();
  output.Flush();
}

// "a, b": the texts that are not empty.
std::string Joined(std::initializer_list<std::string> parts, std::string_view between) {
  std::string joined;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += between;
    joined += part;
  }
  return joined;
}

ServiceEvent EventOf(std::int32_t n, clients::StoredRecord record,
                     std::chrono::year_month_day start, Period period) {
  const auto text = [&](FieldId id) { return StoredToUtf8(clients::StoredText(record, id)); };
  const std::string phone = text(FieldId::kPhone);
  return {n,
          start,
          period,
          text(FieldId::kName),
          Joined({text(FieldId::kStreet), Joined({text(FieldId::kCity), text(FieldId::kZip)}, " ")},
                 ", "),
          Joined({phone.empty() ? "" : "Phone: " + phone, text(FieldId::kDescription1),
                  text(FieldId::kDescription2), text(FieldId::kDescription3)},
                 "\n")};
}

// Every client with a schedule, as a calendar.
void WriteIcs(const Invocation& call) {
  std::vector<ServiceEvent> events;
  const std::vector<Unreadable> unreadable = ForEachScheduled(
      call, [&](std::int32_t n, clients::StoredRecord record, std::chrono::year_month_day start,
                Period period) { events.push_back(EventOf(n, record, start, period)); });
  WarnUnreadable(unreadable, call.err);
  if (events.empty()) {
    Refuse(
        "no client has a DATE STARTED and HOW OFTEN that can be read: there is no calendar "
        "to write");
  }
  const CalendarText calendar = WriteCalendar(events, std::time(nullptr));
  if (!calendar.error.empty()) Refuse(calendar.error);
  call.out << calendar.text;
}

}  // namespace

// The clients whose next service, counted from DATE STARTED every HOW
// OFTEN, falls between DATE (today unless --on) and DAYS later (none unless
// --within), soonest first, or every client's services as a calendar.
// Clients whose two fields cannot be read are listed after them with the
// text that could not be read (on standard error for tsv, json and ics).
int Due(const Invocation& call) {
  const Arguments parsed = ParseArguments(call.args, {.format = true, .on = true, .within = true});
  if (!parsed.operands.empty()) {
    Refuse("due takes no arguments but --on DATE, --within DAYS and --format NAME");
  }
  const Listing listing = ChosenListing(parsed, /*calendar=*/true);
  if (listing == Listing::kIcs && (parsed.on || parsed.within)) {
    Refuse(
        "--format ics writes every client's services, from their start on: it takes no "
        "--on or --within");
  }
  if (listing == Listing::kIcs) {
    WriteIcs(call);
    return 0;
  }
  const DueList list = ListDue(call, SpanOf(parsed));
  if (listing == Listing::kText) {
    WriteText(list, call.out);
  } else {
    WarnUnreadable(list.unreadable, call.err);
    WriteTable(listing, list.due, call.out);
  }
  // As find: 1 when nobody is due.
  return list.due.empty() ? 1 : 0;
}

}  // namespace clientdat

// iCalendar (RFC 5545) of the clients' services, for calendar programs: one
// all-day event per client, recurring as its schedule does.
//
//   BEGIN:VCALENDAR
//   VERSION:2.0
//   PRODID:-//darodu//clientdat 1.0.0//EN
//   BEGIN:VEVENT
//   UID:darodu-client-3                   the client number
//   DTSTAMP:20260105T101500Z              when the file was written
//   DTSTART;VALUE=DATE:19910102           DateStarted
//   RRULE:FREQ=WEEKLY;INTERVAL=2          HowOften
//   SUMMARY:SMITH\, JOHN                  ClientName
//   LOCATION:12 ELM ST\, SPRINGFIELD 12345
//   DESCRIPTION:Phone: 555-0101\nMOW AND EDGE
//   END:VEVENT
//   END:VCALENDAR
//
// The text is written by libical, which is loaded only when a calendar is
// written (see calendar.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "clientdat/due.h"

namespace clientdat {

// The recurrence rule of a schedule, in RRULE's terms.
struct Recurrence {
  enum class Frequency { kDaily, kWeekly, kMonthly, kYearly };
  Frequency frequency = Frequency::kDaily;
  int interval = 1;
  // A monthly service from the 29th to the 31st comes on the last day of a
  // shorter month, as NextService counts it: BYMONTHDAY=28,...,day with
  // BYSETPOS=-1 (the last of those the month has). Empty otherwise; a
  // yearly one from February 29 has BYMONTH=2 with days 28 and 29.
  std::vector<int> month_days;
  int month = 0;  // BYMONTH, 0: none
  friend bool operator==(const Recurrence&, const Recurrence&) = default;
};

Recurrence RecurrenceOf(std::chrono::year_month_day start, Period period);

// One client's service as an event.
struct ServiceEvent {
  std::int32_t number = 0;
  std::chrono::year_month_day start;
  Period period;
  std::string name;         // SUMMARY
  std::string location;     // LOCATION: street, city and zip
  std::string description;  // DESCRIPTION: phone and the service's lines
};

// The calendar's text, lines ended by CR LF; an error message instead when
// libical cannot be loaded.
struct CalendarText {
  std::string text;
  std::string error;
};
CalendarText WriteCalendar(std::span<const ServiceEvent> events, std::time_t stamp);

}  // namespace clientdat

// When a client's service comes round again: DATE STARTED read as a date,
// HOW OFTEN read as a period, and the first service on or after a day.
//
// Only texts that say one thing are read. "BIMONTHLY" (twice a month, or
// every two months?), "AS NEEDED" or "SPRING" are not: a schedule is never
// guessed, and the caller lists such clients apart with the text it could
// not read.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace clientdat {

// A period of whole days or whole months (weeks are 7 days, years 12
// months).
struct Period {
  enum class Unit { kDays, kMonths };
  Unit unit = Unit::kDays;
  int count = 0;
  friend bool operator==(const Period&, const Period&) = default;
};

// MM/DD/YY (or M/D/YY, or a four-digit year), as typed at darodu's
// question; two-digit years 70-99 are 19xx, 00-69 are 20xx. Also
// YYYY-MM-DD. nullopt for anything else or a day the calendar lacks.
std::optional<std::chrono::year_month_day> ParseDate(std::string_view text);

// HOW OFTEN, in any case, with blanks, dots and hyphens as they come:
// DAILY, WEEKLY, BIWEEKLY, FORTNIGHTLY, MONTHLY, QUARTERLY, TWICE A YEAR,
// SEMIANNUALLY, YEARLY, ANNUALLY, EVERY [N|OTHER] DAY(S)/WEEK(S)/MONTH(S)/
// YEAR(S), N DAYS/WEEKS/..., ONCE A WEEK/MONTH/YEAR, and the common short
// forms (WKLY, WK, MO, MTHLY, QTRLY, YRLY, YR...).
std::optional<Period> ParseHowOften(std::string_view text);

// The first service on or after `from` of a schedule that started on
// `start` and comes every `period`: start itself when it is not before
// from. A monthly service from the 31st falls on the last day of a shorter
// month, and is counted from the start each time, so it comes back to the
// 31st.
std::chrono::year_month_day NextService(std::chrono::year_month_day start, Period period,
                                        std::chrono::year_month_day from);

// MM/DD/YYYY.
std::string FormatDate(std::chrono::year_month_day date);

}  // namespace clientdat

// When services come round: the dates and HOW OFTEN texts clientdat due
// reads, the ones it refuses, and the next service from a given day.
#include "clientdat/due.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace clientdat {
namespace {

using std::chrono::year_month_day;
using Unit = Period::Unit;

// The constructor does not check that the day exists, so a mistyped case would become an invalid
// date instead of failing here.
year_month_day Ymd(int y, unsigned m, unsigned d) {
  return year_month_day{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
}

TEST(DueTest, DatesAsTypedAtDaroduAndTheirCentury) {
  const struct {
    const char* text;
    std::optional<year_month_day> date;
  } cases[] = {
      {"06/01/90", Ymd(1990, 6, 1)},
      {"6/1/90", Ymd(1990, 6, 1)},
      {"01/15/70", Ymd(1970, 1, 15)},
      {"12/31/69", Ymd(2069, 12, 31)},
      {"02/29/00", Ymd(2000, 2, 29)},
      {"03/04/2026", Ymd(2026, 3, 4)},
      {"2026-03-04", Ymd(2026, 3, 4)},
      {" 1/2/91 ", Ymd(1991, 1, 2)},
      // Refused, never guessed:
      {"02/29/99", std::nullopt},
      {"13/01/90", std::nullopt},
      {"00/10/90", std::nullopt},
      {"6/1", std::nullopt},
      {"6/1/990", std::nullopt},
      {"SPRING", std::nullopt},
      {"", std::nullopt},
      {"6-1-90", std::nullopt},
      {"6/1/9O", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDate(c.text), c.date) << c.text;
}

TEST(DueTest, HowOftenTextsAndTheOnesItWillNotGuess) {
  const Period day{Unit::kDays, 1}, week{Unit::kDays, 7}, fortnight{Unit::kDays, 14},
      month{Unit::kMonths, 1}, quarter{Unit::kMonths, 3}, half{Unit::kMonths, 6},
      year{Unit::kMonths, 12};
  const struct {
    const char* text;
    std::optional<Period> period;
  } cases[] = {
      {"DAILY", day},
      {"daily", day},
      {"WEEKLY", week},
      {"Weekly", week},
      {"WKLY", week},
      {"WK.", week},
      {"ONCE A WEEK", week},
      {"EVERY WEEK", week},
      {"EVERY 2 WEEKS", fortnight},
      {"BIWEEKLY", fortnight},
      {"BI-WEEKLY", fortnight},
      {"EVERY OTHER WEEK", fortnight},
      {"2 WKS", fortnight},
      {"2WKS", fortnight},
      {"MONTHLY", month},
      {"MO", month},
      {"MTHLY", month},
      {"ONCE A MONTH", month},
      {"EVERY 3 MONTHS", quarter},
      {"QUARTERLY", quarter},
      {"QTRLY", quarter},
      {"EVERY THREE MONTHS", quarter},
      {"TWICE A YEAR", half},
      {"SEMI-ANNUALLY", half},
      {"YEARLY", year},
      {"ANNUALLY", year},
      {"EVERY 10 DAYS", Period{Unit::kDays, 10}},
      {"EVERY 2 YEARS", Period{Unit::kMonths, 24}},
      {"  every   4  weeks ", Period{Unit::kDays, 28}},
      // Refused, never guessed: two meanings, no schedule, no count.
      {"BIMONTHLY", std::nullopt},
      {"TWICE A MONTH", std::nullopt},
      {"AS NEEDED", std::nullopt},
      {"SPRING AND FALL", std::nullopt},
      {"EVERY", std::nullopt},
      {"EVERY 0 DAYS", std::nullopt},
      {"OTHER WEEK", std::nullopt},
      {"WEEKLY IN SUMMER", std::nullopt},
      {"", std::nullopt},
      {"3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseHowOften(c.text), c.period) << c.text;
}

TEST(DueTest, NextServiceOnOrAfterADay) {
  const Period week{Unit::kDays, 7}, month{Unit::kMonths, 1}, quarter{Unit::kMonths, 3},
      year{Unit::kMonths, 12};
  const struct {
    year_month_day start;
    Period period;
    year_month_day from, next;
  } cases[] = {
      {Ymd(1990, 6, 1), week, Ymd(2026, 12, 21), Ymd(2026, 12, 25)},    // both Fridays
      {Ymd(2026, 12, 14), week, Ymd(2026, 12, 21), Ymd(2026, 12, 21)},  // on the day itself
      {Ymd(2027, 3, 1), week, Ymd(2026, 12, 21), Ymd(2027, 3, 1)},      // not started yet
      {Ymd(2026, 1, 31), month, Ymd(2026, 2, 1), Ymd(2026, 2, 28)},     // the month's last day
      {Ymd(2026, 1, 31), month, Ymd(2026, 3, 1), Ymd(2026, 3, 31)},     // and back to the 31st
      {Ymd(2024, 1, 31), month, Ymd(2024, 2, 15), Ymd(2024, 2, 29)},    // a leap year
      {Ymd(2026, 9, 21), quarter, Ymd(2026, 12, 21), Ymd(2026, 12, 21)},
      {Ymd(1999, 12, 25), year, Ymd(2026, 12, 26), Ymd(2027, 12, 25)},
      {Ymd(2000, 2, 29), year, Ymd(2026, 1, 1), Ymd(2026, 2, 28)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDate(NextService(c.start, c.period, c.from)), FormatDate(c.next))
        << FormatDate(c.start) << " from " << FormatDate(c.from);
  }
}

}  // namespace
}  // namespace clientdat

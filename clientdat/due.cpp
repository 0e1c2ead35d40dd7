#include "clientdat/due.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <initializer_list>
#include <utility>
#include <vector>

namespace clientdat {
namespace {

using namespace std::chrono;

// The whole text must be used up, so "12A" gives nothing, and the limit of four characters keeps
// the value well inside an int.
std::optional<int> Number(std::string_view digits) {
  if (digits.empty() || digits.size() > 4) return std::nullopt;
  int value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Keeps empty parts: "1//24" gives "1", "" and "24", and Number then refuses the empty one. The
// parts are views into text and hold only as long as it does.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::optional<year_month_day> MakeDate(int y, int m, int d) {
  const year_month_day date{year(y), month(static_cast<unsigned>(m)),
                            day(static_cast<unsigned>(d))};
  if (m < 1 || m > 12 || d < 1 || d > 31 || !date.ok()) return std::nullopt;
  return date;
}

// The words of a HOW OFTEN text: upper case, dots and hyphens dropped
// ("BI-WEEKLY", "WKLY."), split at blanks.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text) {
    if (c == '.' || c == '-') continue;
    if (c == ' ' || c == '\t' || c == ',' || c == '/') {
      // The exchange empties word for the next one, and the test keeps a run of blanks from adding
      // empty words.
      if (!word.empty()) words.push_back(std::exchange(word, {}));
      continue;
    }
    word += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

bool OneOf(std::string_view word, std::initializer_list<std::string_view> spellings) {
  for (const std::string_view spelling : spellings) {
    if (word == spelling) return true;
  }
  return false;
}

// A unit word, singular or plural, long or short: the period of one.
std::optional<Period> Unit(std::string_view word) {
  // Weeks become 7 days and years 12 months, so later code handles just two units.
  if (OneOf(word, {"DAY", "DAYS", "DY", "DYS", "D"})) return Period{Period::Unit::kDays, 1};
  if (OneOf(word, {"WEEK", "WEEKS", "WK", "WKS", "W"})) return Period{Period::Unit::kDays, 7};
  if (OneOf(word, {"MONTH", "MONTHS", "MO", "MOS", "MTH", "MTHS", "MON", "MONS"})) {
    return Period{Period::Unit::kMonths, 1};
  }
  if (OneOf(word, {"YEAR", "YEARS", "YR", "YRS", "Y"})) return Period{Period::Unit::kMonths, 12};
  return std::nullopt;
}

// A single word that names a whole schedule.
std::optional<Period> OneWord(std::string_view word) {
  if (OneOf(word, {"DAILY", "EVERYDAY"})) return Period{Period::Unit::kDays, 1};
  if (OneOf(word, {"WEEKLY", "WKLY", "WK", "WEEK", "WKY"})) return Period{Period::Unit::kDays, 7};
  if (OneOf(word, {"BIWEEKLY", "BIWKLY", "BIWK", "FORTNIGHTLY"})) {
    return Period{Period::Unit::kDays, 14};
  }
  if (OneOf(word, {"MONTHLY", "MTHLY", "MNTHLY", "MONTLY", "MO", "MON", "MTH", "MONTH"})) {
    return Period{Period::Unit::kMonths, 1};
  }
  if (OneOf(word, {"QUARTERLY", "QTRLY", "QTLY", "QTR", "QUARTER"})) {
    return Period{Period::Unit::kMonths, 3};
  }
  // BIANNUAL is taken as twice a year, not every two years.
  if (OneOf(word, {"SEMIANNUALLY", "SEMIANNUAL", "SEMIYEARLY", "BIANNUALLY", "BIANNUAL"})) {
    return Period{Period::Unit::kMonths, 6};
  }
  if (OneOf(word, {"YEARLY", "ANNUALLY", "ANNUAL", "YRLY", "YR", "YEAR", "ANNUALY"})) {
    return Period{Period::Unit::kMonths, 12};
  }
  return std::nullopt;
}

std::optional<int> Count(std::string_view word) {
  static constexpr std::array<std::string_view, 13> kNames = {
      "",      "ONE",   "TWO",  "THREE", "FOUR",   "FIVE",  "SIX",
      "SEVEN", "EIGHT", "NINE", "TEN",   "ELEVEN", "TWELVE"};
  for (std::size_t i = 1; i < kNames.size(); ++i) {
    if (word == kNames[i]) return static_cast<int>(i);
  }
  if (word == "OTHER") return 2;
  const std::optional<int> n = word.size() <= 3 ? Number(word) : std::nullopt;
  if (n && *n >= 1) return n;
  return std::nullopt;
}

Period Times(Period one, int count) { return {one.unit, one.count * count}; }

// A day the target month lacks becomes that month's last: 01/31 plus one month is 02/29 in 2024
// and 02/28 in 2023.
year_month_day AddMonths(year_month_day start, long months) {
  const year_month first = year_month(start.year(), start.month()) + std::chrono::months(months);
  const day last = year_month_day_last(first.year(), month_day_last(first.month())).day();
  return {first.year(), first.month(), start.day() > last ? last : start.day()};
}

}  // namespace

std::optional<year_month_day> ParseDate(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.find('/') != std::string_view::npos) {
    const auto parts = Split(text, '/');
    if (parts.size() != 3 || parts[0].size() > 2 || parts[1].size() > 2) return std::nullopt;
    const auto m = Number(parts[0]), d = Number(parts[1]), y = Number(parts[2]);
    if (!m || !d || !y || (parts[2].size() != 2 && parts[2].size() != 4)) return std::nullopt;
    // Two-digit years run from 1970 to 2069: "70" is 1970, "69" is 2069.
    const int full_year = parts[2].size() == 4 ? *y : (*y >= 70 ? 1900 + *y : 2000 + *y);
    return MakeDate(full_year, *m, *d);
  }
  const auto parts = Split(text, '-');
  // This form needs its full widths, so 2024-3-5 is refused while 3/5/2024 is accepted.
  if (parts.size() != 3 || parts[0].size() != 4 || parts[1].size() != 2 || parts[2].size() != 2) {
    return std::nullopt;
  }
  const auto y = Number(parts[0]), m = Number(parts[1]), d = Number(parts[2]);
  if (!y || !m || !d) return std::nullopt;
  return MakeDate(*y, *m, *d);
}

std::optional<Period> ParseHowOften(std::string_view text) {
  std::vector<std::string> words = Words(text);
  if (words.empty()) return std::nullopt;
  if (words.size() == 1) {
    // Tried before the count and unit split, since a bare "WEEK" is a schedule here but only a
    // unit elsewhere.
    if (auto period = OneWord(words[0])) return period;
    // "2WKS", "3MOS": a count run into its unit.
    const std::string& word = words[0];
    std::size_t digits = 0;
    while (digits < word.size() && word[digits] >= '0' && word[digits] <= '9') ++digits;
    if (digits == 0 || digits == word.size()) return std::nullopt;
    // Both substrings are copied before words is replaced; the reference word must not be used
    // after this.
    words = {word.substr(0, digits), word.substr(digits)};
  }
  // "EVERY ..." and "ONCE A ..." / "ONCE EVERY ..." / "ONCE PER ...".
  std::size_t at = 0;
  bool every = false;
  if (words[at] == "EVERY" || words[at] == "EVRY") {
    every = true;
    ++at;
  } else if (words[at] == "ONCE" && words.size() == 3 && OneOf(words[1], {"A", "EVERY", "PER"})) {
    const auto one = Unit(words[2]);
    return one ? std::optional<Period>(*one) : std::nullopt;
  } else if (words[at] == "TWICE" && words.size() == 3 && OneOf(words[1], {"A", "PER"}) &&
             OneOf(words[2], {"YEAR", "YR"})) {
    return Period{Period::Unit::kMonths, 6};
  }
  const std::size_t left = words.size() - at;
  if (every && left == 1) {  // EVERY WEEK
    return Unit(words[at]);
  }
  if (left == 2) {  // [EVERY] 3 MONTHS, EVERY OTHER WEEK
    const auto count = Count(words[at]);
    const auto one = Unit(words[at + 1]);
    if (!count || !one) return std::nullopt;
    // "OTHER WEEK" means two weeks only after EVERY.
    if (words[at] == "OTHER" && !every) return std::nullopt;
    return Times(*one, *count);
  }
  return std::nullopt;
}

year_month_day NextService(year_month_day start, Period period, year_month_day from) {
  if (sys_days(start) >= sys_days(from) || period.count <= 0) return start;
  if (period.unit == Period::Unit::kDays) {
    const long gap = (sys_days(from) - sys_days(start)).count();
    const long steps = (gap + period.count - 1) / period.count;
    return year_month_day(sys_days(start) + days(steps * period.count));
  }
  // Months: from an estimate below the answer, forward one period at a time.
  const long months_apart = (static_cast<int>(from.year()) - static_cast<int>(start.year())) * 12L +
                            (static_cast<long>(static_cast<unsigned>(from.month())) -
                             static_cast<long>(static_cast<unsigned>(start.month())));
  long steps = std::max(0L, months_apart / period.count - 1);
  while (sys_days(AddMonths(start, steps * period.count)) < sys_days(from)) ++steps;
  return AddMonths(start, steps * period.count);
}

// Month, day and four-digit year, zero-padded, a form ParseDate reads back.
std::string FormatDate(year_month_day date) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u/%02u/%04d", static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(date.year()));
  return text;
}

}  // namespace clientdat

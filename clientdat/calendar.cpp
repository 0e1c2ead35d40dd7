#include "clientdat/calendar.h"

#include <dlfcn.h>
#include <libical/ical.h>

#include <bit>
#include <memory>
#include <string_view>

namespace clientdat {
namespace {

using namespace std::chrono;

// libical, opened when a calendar is written rather than linked: it brings
// ICU and the shared C++ library along, and loading those at every start
// would cost each listing of clientdat about a millisecond, as much as
// reading a full CLIENT.DAT. Only the functions below are used, each with
// the type the library's own header gives it.
class Libical {
 public:
  Libical() {
    const std::string name = "libical.so." + std::to_string(ICAL_MAJOR_VERSION);
    handle_.reset(::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!handle_) {
      error_ =
          "cannot load " + name + " to write the calendar (" + ::dlerror() + "); install libical";
      return;
    }
    Bind(component_new, "icalcomponent_new");
    Bind(component_free, "icalcomponent_free");
    Bind(add_property, "icalcomponent_add_property");
    Bind(as_ical_string, "icalcomponent_as_ical_string_r");
    Bind(free_buffer, "icalmemory_free_buffer");
    Bind(new_version, "icalproperty_new_version");
    Bind(new_prodid, "icalproperty_new_prodid");
    Bind(new_uid, "icalproperty_new_uid");
    Bind(new_dtstamp, "icalproperty_new_dtstamp");
    Bind(new_dtstart, "icalproperty_new_dtstart");
    Bind(new_rrule, "icalproperty_new_rrule");
    Bind(new_summary, "icalproperty_new_summary");
    Bind(new_location, "icalproperty_new_location");
    Bind(new_description, "icalproperty_new_description");
    Bind(clear_recurrence, "icalrecurrencetype_clear");
    Bind(time_from_timet, "icaltime_from_timet_with_zone");
    Bind(utc_zone, "icaltimezone_get_utc_timezone");
    Bind(free_zones, "icaltimezone_free_builtin_timezones");
    Bind(free_ring, "icalmemory_free_ring");
  }
  Libical(const Libical&) = delete;
  Libical& operator=(const Libical&) = delete;
  // The library keeps the zones that the UTC zone was found among, and its
  // ring of temporary buffers, until told to free them.
  ~Libical() {
    if (!error_.empty()) return;
    free_zones();
    free_ring();
  }

  const std::string& error() const { return error_; }

  decltype(&::icalcomponent_new) component_new = nullptr;
  decltype(&::icalcomponent_free) component_free = nullptr;
  decltype(&::icalcomponent_add_property) add_property = nullptr;
  decltype(&::icalcomponent_as_ical_string_r) as_ical_string = nullptr;
  decltype(&::icalmemory_free_buffer) free_buffer = nullptr;
  decltype(&::icalproperty_new_version) new_version = nullptr;
  decltype(&::icalproperty_new_prodid) new_prodid = nullptr;
  decltype(&::icalproperty_new_uid) new_uid = nullptr;
  decltype(&::icalproperty_new_dtstamp) new_dtstamp = nullptr;
  decltype(&::icalproperty_new_dtstart) new_dtstart = nullptr;
  decltype(&::icalproperty_new_rrule) new_rrule = nullptr;
  decltype(&::icalproperty_new_summary) new_summary = nullptr;
  decltype(&::icalproperty_new_location) new_location = nullptr;
  decltype(&::icalproperty_new_description) new_description = nullptr;
  decltype(&::icalrecurrencetype_clear) clear_recurrence = nullptr;
  decltype(&::icaltime_from_timet_with_zone) time_from_timet = nullptr;
  decltype(&::icaltimezone_get_utc_timezone) utc_zone = nullptr;
  decltype(&::icaltimezone_free_builtin_timezones) free_zones = nullptr;
  decltype(&::icalmemory_free_ring) free_ring = nullptr;

 private:
  template <typename Function>
  void Bind(Function& function, const char* name) {
    void* symbol = ::dlsym(handle_.get(), name);
    if (symbol == nullptr && error_.empty()) error_ = std::string("libical has no ") + name;
    function = std::bit_cast<Function>(symbol);
  }

  struct Closer {
    void operator()(void* handle) const { ::dlclose(handle); }
  };
  std::unique_ptr<void, Closer> handle_;
  std::string error_;
};

// A component and everything added to it, freed together.
struct ComponentFree {
  const Libical* ical;
  void operator()(icalcomponent* component) const { ical->component_free(component); }
};
using Component = std::unique_ptr<icalcomponent, ComponentFree>;

icaltimetype DateOf(year_month_day date) {
  icaltimetype time{};
  time.year = static_cast<int>(date.year());
  time.month = static_cast<int>(static_cast<unsigned>(date.month()));
  time.day = static_cast<int>(static_cast<unsigned>(date.day()));
  time.is_date = 1;
  return time;
}

icalrecurrencetype RuleOf(const Libical& ical, const Recurrence& recurrence) {
  icalrecurrencetype rule;
  ical.clear_recurrence(&rule);
  switch (recurrence.frequency) {
    case Recurrence::Frequency::kDaily: rule.freq = ICAL_DAILY_RECURRENCE; break;
    case Recurrence::Frequency::kWeekly: rule.freq = ICAL_WEEKLY_RECURRENCE; break;
    case Recurrence::Frequency::kMonthly: rule.freq = ICAL_MONTHLY_RECURRENCE; break;
    case Recurrence::Frequency::kYearly: rule.freq = ICAL_YEARLY_RECURRENCE; break;
  }
  rule.interval = static_cast<short>(recurrence.interval);
  if (!recurrence.month_days.empty()) {
    std::size_t i = 0;
    for (const int day : recurrence.month_days) rule.by_month_day[i++] = static_cast<short>(day);
    rule.by_month_day[i] = ICAL_RECURRENCE_ARRAY_MAX;
    rule.by_set_pos[0] = -1;
    rule.by_set_pos[1] = ICAL_RECURRENCE_ARRAY_MAX;
  }
  if (recurrence.month != 0) {
    rule.by_month[0] = static_cast<short>(recurrence.month);
    rule.by_month[1] = ICAL_RECURRENCE_ARRAY_MAX;
  }
  return rule;
}

}  // namespace

Recurrence RecurrenceOf(year_month_day start, Period period) {
  const int count = period.count > 0 ? period.count : 1;
  Recurrence recurrence;
  if (period.unit == Period::Unit::kDays) {
    recurrence.frequency =
        count % 7 == 0 ? Recurrence::Frequency::kWeekly : Recurrence::Frequency::kDaily;
    recurrence.interval = count % 7 == 0 ? count / 7 : count;
    return recurrence;
  }
  const auto day = static_cast<int>(static_cast<unsigned>(start.day()));
  if (count % 12 == 0) {
    recurrence.frequency = Recurrence::Frequency::kYearly;
    recurrence.interval = count / 12;
    if (start.month() == February && day == 29) {
      recurrence.month = 2;
      recurrence.month_days = {28, 29};
    }
    return recurrence;
  }
  recurrence.frequency = Recurrence::Frequency::kMonthly;
  recurrence.interval = count;
  for (int d = 28; day > 28 && d <= day; ++d) recurrence.month_days.push_back(d);
  return recurrence;
}

CalendarText WriteCalendar(std::span<const ServiceEvent> events, std::time_t stamp) {
  const Libical ical;
  if (!ical.error().empty()) return {{}, ical.error()};
  const auto text_of = [&](const Component& component) {
    char* text = ical.as_ical_string(component.get());
    std::string copy = text != nullptr ? text : "";
    if (text != nullptr) ical.free_buffer(text);
    return copy;
  };
  // Each event is made, written and freed in turn: a tree of every client's
  // event would take some six kilobytes a client. The calendar around them
  // is written without events and opened up at its last line.
  const Component calendar(ical.component_new(ICAL_VCALENDAR_COMPONENT), ComponentFree{&ical});
  ical.add_property(calendar.get(), ical.new_version("2.0"));
  ical.add_property(calendar.get(), ical.new_prodid("-//darodu//clientdat " DARODU_VERSION "//EN"));
  CalendarText written{text_of(calendar), {}};
  constexpr std::string_view kEnd = "END:VCALENDAR\r\n";
  if (!written.text.ends_with(kEnd))
    return {{}, "libical wrote a calendar that does not end as one"};
  written.text.resize(written.text.size() - kEnd.size());
  const icaltimetype now = ical.time_from_timet(stamp, 0, ical.utc_zone());
  for (const ServiceEvent& service : events) {
    const Component event(ical.component_new(ICAL_VEVENT_COMPONENT), ComponentFree{&ical});
    const std::string uid = "darodu-client-" + std::to_string(service.number);
    ical.add_property(event.get(), ical.new_uid(uid.c_str()));
    ical.add_property(event.get(), ical.new_dtstamp(now));
    ical.add_property(event.get(), ical.new_dtstart(DateOf(service.start)));
    ical.add_property(event.get(),
                      ical.new_rrule(RuleOf(ical, RecurrenceOf(service.start, service.period))));
    ical.add_property(event.get(), ical.new_summary(service.name.c_str()));
    if (!service.location.empty()) {
      ical.add_property(event.get(), ical.new_location(service.location.c_str()));
    }
    if (!service.description.empty()) {
      ical.add_property(event.get(), ical.new_description(service.description.c_str()));
    }
    written.text += text_of(event);
  }
  written.text += kEnd;
  return written;
}

}  // namespace clientdat

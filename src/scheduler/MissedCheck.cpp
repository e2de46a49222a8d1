#include "scheduler/MissedCheck.h"

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <climits>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "log/UpdaterLog.h"
#include "platform/Text.h"
#include "prefs/NovraUpdaterPrefs.h"
#include "scheduler/LocalNow.h"

namespace {

namespace gr = boost::gregorian;

constexpr int kDaily = 0;
constexpr int kWeekly = 1;
constexpr int kNever = 3;

// The number of the leading digits, after blanks and a sign, as the C library reads it.
int LeadingNumber(const std::string& text) {
  long value = std::strtol(text.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// Today stepped back by one period, as Boost's date iterators step.
gr::date PreviousDueDate(const gr::date& today, int frequency) {
  if (frequency == kDaily) {
    gr::day_iterator step(today);
    return *--step;
  }
  if (frequency == kWeekly) {
    gr::week_iterator step(today);
    return *--step;
  }
  // From a month's last day to the previous month's last day.
  gr::month_iterator step(today);
  return *--step;
}

// Whether Boost's year-month-day parse may be given the date: fields of letters and digits,
// each perhaps after a plus sign, between its separators. Boost rejects any other field,
// but its number conversion overflows a signed int on the way for some of them.
bool HasOnlyDateFields(const std::string& date) {
  bool fieldStart = true;
  for (char c : date) {
    const bool separator = c == ',' || c == '-' || c == '.' || c == ' ' || c == '/';
    const bool alphanumeric =
        (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!separator && !alphanumeric && !(c == '+' && fieldStart)) return false;
    fieldStart = separator;
  }
  return true;
}

}  // namespace

LastDateCheckText ParseLastDateCheck(const std::string& text) {
  LastDateCheckText parsed;
  std::string::size_type t = text.find('T');
  if (t == std::string::npos) return parsed;
  parsed.timePart = text.substr(t + 1);
  std::vector<std::string> fields;
  SplitString(parsed.timePart, ":", fields);
  if (fields.size() != 3) {
    parsed.kind = LastDateCheckText::Kind::InvalidTime;
    return parsed;
  }
  parsed.hour = LeadingNumber(fields[0]);
  parsed.minute = LeadingNumber(fields[1]);
  if (t == 0) return parsed;
  const std::string datePart = text.substr(0, t);
  parsed.kind = LastDateCheckText::Kind::UnusableDate;
  if (!HasOnlyDateFields(datePart)) return parsed;
  try {
    parsed.date = gr::from_string(datePart);
    parsed.kind = LastDateCheckText::Kind::Date;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    // Not a date of Boost's calendar: the kind stays unusable.
  }
  return parsed;
}

bool IsScheduledCheckMissed(NovraUpdaterPrefs& prefs) {
  std::string lastCheck;
  if (!prefs.LastDateCheck.Get(lastCheck)) return false;
  int frequency = 0;
  if (!prefs.UpdaterPrefSchedCheckFreq.Get(frequency)) return false;

  // A date that cannot be had, or anything else that goes wrong from here, counts as a
  // missed check: the notifier then looks for itself.
  try {
    const LastDateCheckText last = ParseLastDateCheck(lastCheck);
    if (last.kind == LastDateCheckText::Kind::InvalidTime) {
      UpdaterLog::Write(2, "Invalid Time " + last.timePart);
      return true;
    }
    if (last.kind != LastDateCheckText::Kind::Date) return true;
    // One reading of the clock, so that the date and the time agree across midnight.
    const boost::posix_time::ptime now = scheduler::LocalNow();
    const gr::date today = now.date();
    if (today < last.date) prefs.LastDateCheck.Set(gr::to_iso_extended_string(today));
    if (frequency == kNever) return false;
    const gr::date due = PreviousDueDate(today, frequency);
    if (due < last.date) return false;
    if (due > last.date) return true;
    const int hour = static_cast<int>(now.time_of_day().hours());
    const int minute = static_cast<int>(now.time_of_day().minutes());
    return hour > last.hour || (hour == last.hour && minute >= last.minute);
  } catch (...) {
    return true;
  }
}

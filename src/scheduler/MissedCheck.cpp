#include "scheduler/MissedCheck.h"

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <climits>
#include <cstdlib>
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

}  // namespace

bool IsScheduledCheckMissed(NovraUpdaterPrefs& prefs) {
  std::string lastCheck;
  if (!prefs.LastDateCheck.Get(lastCheck)) return false;
  int frequency = 0;
  if (!prefs.UpdaterPrefSchedCheckFreq.Get(frequency)) return false;

  std::string datePart;
  int checkHour = 0;
  int checkMinute = 0;
  std::string::size_type t = lastCheck.find('T');
  if (t != std::string::npos) {
    datePart = lastCheck.substr(0, t);
    const std::string timePart = lastCheck.substr(t + 1);
    std::vector<std::string> fields;
    SplitString(timePart, ":", fields);
    if (fields.size() != 3) {
      UpdaterLog::Write(2, "Invalid Time " + timePart);
      return true;
    }
    checkHour = LeadingNumber(fields[0]);
    checkMinute = LeadingNumber(fields[1]);
  }
  if (datePart.empty()) return true;

  // A date that cannot be had, or anything else that goes wrong from here, counts as a
  // missed check: the notifier then looks for itself.
  try {
    const gr::date lastDate = gr::from_string(datePart);
    // One reading of the clock, so that the date and the time agree across midnight.
    const boost::posix_time::ptime now = scheduler::LocalNow();
    const gr::date today = now.date();
    if (today < lastDate) prefs.LastDateCheck.Set(gr::to_iso_extended_string(today));
    if (frequency == kNever) return false;
    const gr::date due = PreviousDueDate(today, frequency);
    if (due < lastDate) return false;
    if (due > lastDate) return true;
    const int hour = static_cast<int>(now.time_of_day().hours());
    const int minute = static_cast<int>(now.time_of_day().minutes());
    return hour > checkHour || (hour == checkHour && minute >= checkMinute);
  } catch (...) {
    return true;
  }
}

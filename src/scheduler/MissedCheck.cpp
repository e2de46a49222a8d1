#include "scheduler/MissedCheck.h"

#include <algorithm>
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
namespace pt = boost::posix_time;

constexpr int kDaily = 0;
constexpr int kWeekly = 1;
constexpr int kNever = 3;
// More days than any period spans, so that the first missed day is always found.
constexpr int kDueSearchDays = 62;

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

// Whether a full period has passed at this moment; throws where Boost's calendar ends.
bool PeriodOver(const LastDateCheckText& last, int frequency, const pt::ptime& now) {
  const gr::date due = PreviousDueDate(now.date(), frequency);
  if (due < last.date) return false;
  if (due > last.date) return true;
  const int hour = static_cast<int>(now.time_of_day().hours());
  const int minute = static_cast<int>(now.time_of_day().minutes());
  return hour > last.hour || (hour == last.hour && minute >= last.minute);
}

// The first minute at or after from at which PeriodOver holds: the rule itself, asked day by
// day and then minute by minute, so that the due moment cannot disagree with the verdict.
// Within one day the answer only turns from no to yes; from one day to the next a month's
// step can turn it back.
pt::ptime FirstMissedMinute(const LastDateCheckText& last, int frequency, const pt::ptime& from) {
  try {
    gr::date day = from.date();
    long minute = from.time_of_day().hours() * 60 + from.time_of_day().minutes();
    for (int i = 0; i < kDueSearchDays; ++i, day += gr::days(1), minute = 0) {
      if (!PeriodOver(last, frequency, pt::ptime(day, pt::hours(23) + pt::minutes(59)))) continue;
      for (;; ++minute) {
        const pt::ptime moment(day, pt::minutes(minute));
        if (PeriodOver(last, frequency, moment)) return moment;
      }
    }
  } catch (...) {
  }
  return pt::not_a_date_time;
}

// Whether Boost's year-month-day parse may be given the date. It reads the first three
// fields between its separators and ignores the rest; a field it reads must be letters and
// digits, perhaps after a plus sign, or it refuses the field, but its number conversion
// overflows a signed int on the way for some such fields. So only those three are looked at.
bool ReadFieldsAreSafe(const std::string& date) {
  constexpr int kFieldsRead = 3;
  int fields = 0;
  bool fieldStart = true;
  for (char c : date) {
    const bool separator = c == ',' || c == '-' || c == '.' || c == ' ' || c == '/';
    if (separator) {
      fieldStart = true;
      continue;
    }
    if (fieldStart && ++fields > kFieldsRead) return true;
    const bool alphanumeric =
        (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alphanumeric && !(c == '+' && fieldStart)) return false;
    fieldStart = false;
  }
  return true;
}

bool ReadCheckPreferences(NovraUpdaterPrefs& prefs, std::string& lastCheck, int& frequency) {
  return prefs.LastDateCheck.Get(lastCheck) && prefs.UpdaterPrefSchedCheckFreq.Get(frequency);
}

// Writes the repaired date only over the date that was judged: another program may have
// recorded a check since it was read.
void RepairLastDateCheck(NovraUpdaterPrefs& prefs, const std::string& judged,
                         const std::string& repaired) {
  vex::PrefsWriter::OperationHold hold(prefs);
  std::string current;
  if (hold.Acquired() && prefs.LastDateCheck.Get(current) && current == judged) {
    prefs.LastDateCheck.Set(repaired);
  }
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
  if (!ReadFieldsAreSafe(datePart)) return parsed;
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

namespace {

// The rule; the due minute, which takes a search, only when a report asks for it.
MissedCheckVerdict Evaluate(const std::string& lastCheck, int frequency, const pt::ptime& now,
                            bool findDue) {
  MissedCheckVerdict verdict;
  verdict.lastCheck = lastCheck;
  verdict.frequency = frequency;
  verdict.missed = true;

  const LastDateCheckText last = ParseLastDateCheck(lastCheck);
  switch (last.kind) {
    case LastDateCheckText::Kind::InvalidTime:
      verdict.rule = MissedCheckRule::InvalidTime;
      verdict.timePart = last.timePart;
      return verdict;
    case LastDateCheckText::Kind::NoDate:
      verdict.rule = MissedCheckRule::NoDate;
      return verdict;
    case LastDateCheckText::Kind::UnusableDate:
      verdict.rule = MissedCheckRule::UnusableDate;
      return verdict;
    case LastDateCheckText::Kind::Date:
      break;
  }

  // Anything that goes wrong from here, such as a step beyond the calendar's end, counts as
  // a missed check: the notifier then looks for itself.
  verdict.rule = MissedCheckRule::UnusableDate;
  try {
    const gr::date today = now.date();
    if (today < last.date) verdict.repairedDate = gr::to_iso_extended_string(today);
    if (frequency == kNever) {
      verdict.rule = MissedCheckRule::Never;
      verdict.missed = false;
      return verdict;
    }
    verdict.missed = PeriodOver(last, frequency, now);
    verdict.rule = verdict.missed ? MissedCheckRule::PeriodOver : MissedCheckRule::PeriodNotOver;
    if (!findDue) return verdict;
    // Since when it is missed, or else the next minute from which it will be.
    const pt::ptime dayAfter(last.date + gr::days(1));
    const pt::ptime nextMinute =
        pt::ptime(now.date(),
                  pt::hours(now.time_of_day().hours()) + pt::minutes(now.time_of_day().minutes())) +
        pt::minutes(1);
    verdict.due = FirstMissedMinute(last, frequency,
                                    verdict.missed ? dayAfter : std::max(dayAfter, nextMinute));
  } catch (...) {
    verdict.missed = true;
  }
  return verdict;
}

}  // namespace

MissedCheckVerdict EvaluateScheduledCheck(const std::string& lastCheck, int frequency,
                                          const pt::ptime& now) {
  return Evaluate(lastCheck, frequency, now, /*findDue=*/true);
}

MissedCheckVerdict EvaluateScheduledCheck(NovraUpdaterPrefs& prefs) {
  std::string lastCheck;
  int frequency = 0;
  if (!ReadCheckPreferences(prefs, lastCheck, frequency)) return MissedCheckVerdict();
  return EvaluateScheduledCheck(lastCheck, frequency, scheduler::LocalNow());
}

bool IsScheduledCheckMissed(NovraUpdaterPrefs& prefs) {
  std::string lastCheck;
  int frequency = 0;
  if (!ReadCheckPreferences(prefs, lastCheck, frequency)) return false;
  try {
    // One reading of the clock, so that the date and the time agree across midnight.
    const MissedCheckVerdict verdict =
        Evaluate(lastCheck, frequency, scheduler::LocalNow(), /*findDue=*/false);
    if (verdict.rule == MissedCheckRule::InvalidTime) {
      UpdaterLog::Write(2, "Invalid Time " + verdict.timePart);
    }
    if (!verdict.repairedDate.empty()) {
      RepairLastDateCheck(prefs, lastCheck, verdict.repairedDate);
    }
    return verdict.missed;
  } catch (...) {
    return true;
  }
}

// Whether the updater's automatic check is overdue: at least one full check period, counted
// by calendar and to the minute, since the last check recorded in the user preferences.
#pragma once

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

class NovraUpdaterPrefs;

// What the rule takes from a LastDateCheck text: the date before the first "T" and the hour
// and minute of the three-part time after it.
struct LastDateCheckText {
  enum class Kind {
    InvalidTime,   // a "T" and a time that is not three fields separated by colons
    NoDate,        // no "T", or nothing before it
    UnusableDate,  // a date that does not parse or lies outside the calendar
    Date,
  };
  Kind kind = Kind::NoDate;
  std::string timePart;         // the text after the "T"
  boost::gregorian::date date;  // with Date only
  int hour = 0;                 // the leading digits of the time's fields, 0 without any
  int minute = 0;
};

// Never throws but for want of memory.
LastDateCheckText ParseLastDateCheck(const std::string& text);

// Which step of the rule gave the verdict.
enum class MissedCheckRule {
  PrefsUnreadable,  // LastDateCheck or UpdaterPrefSchedCheckFreq cannot be read: not missed
  InvalidTime,      // the time after the T has not three fields: missed
  NoDate,           // no date before a T, or no T at all: missed
  UnusableDate,     // a date that does not parse or lies outside the calendar: missed
  Never,            // UpdaterPrefSchedCheckFreq 3: not missed
  PeriodNotOver,    // less than one period since the last check: not missed
  PeriodOver,       // one period or more since the last check: missed
};

struct MissedCheckVerdict {
  bool missed = false;
  MissedCheckRule rule = MissedCheckRule::PrefsUnreadable;
  std::string lastCheck;  // the stored texts the rule went by
  int frequency = 0;
  std::string timePart;      // for InvalidTime, the text after the T
  std::string repairedDate;  // not empty: the last check lies after today and becomes this
  // For the period rules: when missed, the first minute after the last check at which the
  // rule reports a miss; when not, the first minute after now at which it will. Otherwise
  // not_a_date_time.
  boost::posix_time::ptime due;
};

// The rule on stored texts at a local moment; changes and logs nothing.
MissedCheckVerdict EvaluateScheduledCheck(const std::string& lastCheck, int frequency,
                                          const boost::posix_time::ptime& now);

// Reads LastDateCheck and UpdaterPrefSchedCheckFreq (0 a day, 1 a week, 3 never, any other
// value a calendar month) and evaluates the rule at the local clock's moment; reads only.
MissedCheckVerdict EvaluateScheduledCheck(NovraUpdaterPrefs& prefs);

// The rule as the library acts on it: logs an invalid time, and replaces a last check later
// than today by today's bare date (which counts as not missed this time). Never throws.
bool IsScheduledCheckMissed(NovraUpdaterPrefs& prefs);

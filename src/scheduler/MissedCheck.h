// Whether the updater's automatic check is overdue: at least one full check period, counted
// by calendar and to the minute, since the last check recorded in the user preferences.
#pragma once

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <string>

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
  std::string timePart;          // the text after the "T"
  boost::gregorian::date date;   // with Date only
  int hour = 0;                  // the leading digits of the time's fields, 0 without any
  int minute = 0;
};

// Never throws but for want of memory.
LastDateCheckText ParseLastDateCheck(const std::string& text);

// Reads LastDateCheck and UpdaterPrefSchedCheckFreq (0 a day, 1 a week, 3 never, any other
// value a calendar month). False when either cannot be read; true for a missing, malformed
// or unusable last check. A last check later than today is replaced by today's bare date
// (and counts as not missed this time). Never throws.
bool IsScheduledCheckMissed(NovraUpdaterPrefs& prefs);

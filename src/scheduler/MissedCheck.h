// Whether the updater's automatic check is overdue: at least one full check period, counted
// by calendar and to the minute, since the last check recorded in the user preferences.
#pragma once

class NovraUpdaterPrefs;

// Reads LastDateCheck and UpdaterPrefSchedCheckFreq (0 a day, 1 a week, 3 never, any other
// value a calendar month). False when either cannot be read; true for a missing, malformed
// or unusable last check. A last check later than today is replaced by today's bare date
// (and counts as not missed this time). Never throws.
bool IsScheduledCheckMissed(NovraUpdaterPrefs& prefs);

// What the session start takes from the user preferences.
#pragma once

#include <cstdint>
#include <string>

class NovraUpdaterPrefs;

// In one hold of the preferences' lock, fills path ("NotificationLogFile") and level
// ("LogLevel"), writing the default log path and the level 2 back when they were never set.
// False when the preferences cannot be acquired. May throw after filling level; the hold
// ends on every path.
bool ReadSessionLogSettings(NovraUpdaterPrefs& prefs, std::string& path, int32_t& level);

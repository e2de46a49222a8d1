// What the session start takes from the user preferences.
#pragma once

#include <cstdint>
#include <string>

// Acquires the user preferences for reading and fills path ("NotificationLogFile") and
// level ("LogLevel"), writing their defaults back when they were never set, then releases
// them. False when the preferences cannot be acquired; may throw after filling level.
bool ReadSessionLogSettings(std::string& path, int32_t& level);

// The updater log the session uses when the preferences name no file.
std::string DefaultUpdaterLogPath();

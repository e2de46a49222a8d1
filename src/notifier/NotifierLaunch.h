// The notifier started when the host quits: when the updater is enabled, its automatic check
// was missed and a last check is recorded, a pending fallback task is removed and "KRO
// Updates Notifier.exe" started. The log ends just before the start.
#pragma once

#include <cstdint>
#include <string>

class UpdaterWorld;

// The worker behind TavrinLaunchKRONotifierOnQuitIfReqd. *status receives what the
// enablement decision stores. False only when the notifier's path cannot be had.
bool LaunchNotifierOnQuitIfRequired(uint32_t* status);
bool LaunchNotifierOnQuitIfRequired(UpdaterWorld& world, uint32_t* status);

// Starts the program with its quoted path as the whole command line, without waiting; true
// when it was started.
bool LaunchApplication(UpdaterWorld& world, const std::string& path);

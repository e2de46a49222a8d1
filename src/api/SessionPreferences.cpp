#include "api/SessionPreferences.h"

#include "platform/FileSystem.h"
#include "platform/Locations.h"

// The user preference store is not part of the library yet: there are no preferences to
// acquire, so every session runs without a log.
bool ReadSessionLogSettings(std::string& path, int32_t& level) { return false; }

std::string DefaultUpdaterLogPath() {
  std::string folder;
  if (!GetUpdaterDataFolder(folder)) return std::string();
  return JoinPath(folder, "krou.log");
}

#include "api/SessionPreferences.h"

#include "prefs/NovraUpdaterPrefs.h"

namespace {

// The level stored when "LogLevel" holds -1 or nothing: the level that was never set.
constexpr int kLevelNeverSet = -1;
constexpr int kDefaultLevel = 2;

}  // namespace

bool ReadSessionLogSettings(NovraUpdaterPrefs& prefs, std::string& path, int32_t& level) {
  vex::PrefsWriter::OperationHold hold(prefs);
  if (!hold.Acquired()) return false;
  prefs.GetValue("NotificationLogFile", path, std::string());
  int stored = 0;
  // A text that is no number leaves the level at 0: no log, and the user's text stays.
  if (prefs.GetValue("LogLevel", stored, kLevelNeverSet)) level = stored;
  if (path.empty()) {
    path = NovraUpdaterPrefs::GetDefaultNotificationLogFile();
    prefs.NotificationLogFile.Set(path);
  }
  if (level == kLevelNeverSet) {
    level = kDefaultLevel;
    prefs.LogLevel.Set(kDefaultLevel);
  }
  return true;
}

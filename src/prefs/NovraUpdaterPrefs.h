// The updater's per-user preference file "NovraUpdaterPrefs.dat" in the updater data folder,
// shared with the updater's own programs: one item per key, every read refreshed from the
// file under its cross-process lock and every write saving the whole file.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "prefs/PrefItems.h"
#include "prefs/PrefsWriter.h"
#include "prefs/ResourceLocker.h"

namespace scheduler {
struct SchedulerPlatform;
}

class NovraUpdaterPrefs : public vex::PrefsWriter {
 public:
  // The process-wide object, made by the first call, which then runs the reconciliation
  // with the system's scheduler. A construction that throws ("Unable to create file!")
  // leaves nothing behind, so the next call tries again; a call made on the same thread
  // while the object is still being made throws too.
  static NovraUpdaterPrefs& Instance();

  // Loads the file of the current user's updater data folder and discards it when the
  // uninstall marker's token changed. Asks no scheduler.
  NovraUpdaterPrefs();
  // The same, followed by ReconcileDailyTask on that machine's scheduler.
  explicit NovraUpdaterPrefs(const scheduler::SchedulerPlatform& machine);
  ~NovraUpdaterPrefs() override;

  // Records a daily task that the user removed: one that the flags say was added and is not
  // needed, and that the machine's scheduler reports absent. Decides on the flags read before
  // the question and writes only while the file still holds them.
  void ReconcileDailyTask(const scheduler::SchedulerPlatform& machine);

  // A view of the file in dataFolder that changes nothing on disk: loaded once without the
  // lock, never saved or deleted, with neither the uninstall marker check nor the
  // reconciliation; the default paths lie below dataFolder, and no folder is made.
  static std::unique_ptr<NovraUpdaterPrefs> OpenReadOnly(const std::string& dataFolder);

  // Default paths below the updater data folder; empty when it cannot be had.
  static std::string GetDefaultDownloadDir();
  static std::string GetDefaultUserCache();
  static std::string GetDefaultUserCacheTillKROUPdater();
  static std::string GetDefaultLogFile();
  static std::string GetDefaultLogFileLib();
  static std::string GetDefaultInstallerLogFile();
  static std::string GetDefaultNotificationLogFile();
  static std::string GetDefaultStartupLogFile();
  static std::string GetDefaultSilentNotificationLogFile();

  // The uninstall marker "uninstallts" in the inventory folder; false without a common
  // program files folder.
  static bool GetUninstallMarkerPath(std::string& out);
  // The marker's first word, empty for an empty file; false when there is no marker to read,
  // or its read failed. The marker is read whole by its byte-order mark: UTF-32 and UTF-16
  // LE or BE and UTF-8 with a mark become UTF-8 before the word is taken; without a mark its
  // bytes are taken as they are. A zero unit at its very end is a terminator and is left
  // out; any other zero is part of the text. storable is false for a token that the file
  // cannot hold (see vex::IsStorableText: a zero, a control character, no character at
  // all): such a token is never acted on, since it could not be remembered.
  static bool ReadUninstallToken(const std::string& marker, std::string& token, bool& storable);

  // Stores the date and time of the last automatic check; the result of the write.
  bool SetLastDateCheck(const std::string& date);

  // One item per key of NovraUpdaterPrefKeys.def, each listed among the document's items.
#define USER_PREF(Type, Name, Default) vex::BasicPref<Type> Name;
#define USER_MAP_PREF(Value, Name) vex::MapPref<std::string, Value> Name;
#include "prefs/NovraUpdaterPrefKeys.def"

  // How many keys the file declares.
  static constexpr std::size_t kKeyCount = 0
#define USER_PREF(Type, Name, Default) +1
#define USER_MAP_PREF(Value, Name) +1
#include "prefs/NovraUpdaterPrefKeys.def"
      ;

 private:
  // The folders that the default paths lie below; empty when they cannot be had.
  struct DefaultFolders {
    std::string dataFolder;
    std::string userCacheBase;
  };
  explicit NovraUpdaterPrefs(const DefaultFolders& defaults);

  void LoadRecovering(const std::string& file);
  void CheckUninstallMarker();

  // Declared last, so that it goes first: a hold of this thread ends before the items and
  // the document.
  std::unique_ptr<vex::ResourceLocker> lockObject_;
};

// The two flags of the daily task, as the file holds them at one moment: never recorded
// (needed, not added), added by the library (added, not needed), or removed by the user
// (neither).
struct DailyTaskFlags {
  bool needed = true;
  bool added = false;
  bool SayAddedNotNeeded() const { return added && !needed; }
  bool SayNeverRecorded() const { return needed && !added; }
  bool operator==(const DailyTaskFlags& other) const {
    return needed == other.needed && added == other.added;
  }
};

// Reads both flags in one hold; false, with out unreliable, when either read fails.
bool ReadDailyTaskFlags(NovraUpdaterPrefs& prefs, DailyTaskFlags& out);
// Writes both flags in one hold and one save, so that the file holds both or, when the save
// fails, neither; false then.
bool WriteDailyTaskFlags(NovraUpdaterPrefs& prefs, const DailyTaskFlags& flags);

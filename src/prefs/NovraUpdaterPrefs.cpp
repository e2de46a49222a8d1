#include "prefs/NovraUpdaterPrefs.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "log/UpdaterLog.h"
#include "platform/FileSystem.h"
#include "platform/Locations.h"
#include "platform/NoDestructor.h"
#include "prefs/ConvertValue.h"
#include "prefs/WideStreams.h"
#include "scheduler/TaskNames.h"
#include "scheduler/TaskSchedulerAccess.h"

namespace {

constexpr uint32_t kLockTimeoutMs = 3000;
constexpr char kPrefsFileName[] = "NovraUpdaterPrefs.dat";
constexpr char kUnableToCreateFile[] = "Unable to create file!";
// The value that keeps the missed-check test from ever reporting a missed check.
constexpr int kCheckFrequencyNever = 3;

constexpr char kDownloadDirName[] = "Install";
constexpr char kUserCacheName[] = "Novra";
constexpr char kLogFileName[] = "krou.log";
constexpr char kLogFileLibName[] = "krouuLib.log";
constexpr char kInstallerLogFileName[] = "kroui.log";
constexpr char kNotificationLogFileName[] = "kroun.log";
constexpr char kStartupLogFileName[] = "kroul.log";
constexpr char kSilentNotificationLogFileName[] = "krous.log";

std::string Below(const std::string& folder, const char* name) {
  return folder.empty() ? std::string() : JoinPath(folder, name);
}

std::string DataFolderOrEmpty() {
  std::string folder;
  if (!GetUpdaterDataFolder(folder)) return std::string();
  return folder;
}

std::string InDataFolder(const char* name) { return Below(DataFolderOrEmpty(), name); }

std::string ParentOrEmpty(const std::string& folder) {
  return folder.empty() ? std::string() : GetParentFolder(folder);
}

std::string UserCacheBase(bool create) {
  std::string base;
  if (!GetKnownFolderPath(KnownFolder::LocalAppData, base, create)) {
    base.clear();
    if (!GetKnownFolderPath(KnownFolder::Temp, base, create)) return std::string();
  }
  return base;
}

// Appends a code point as UTF-8; one that is no character (a lone surrogate, or past
// U+10FFFF) becomes the byte FF, which no UTF-8 holds, so that a token holding it is refused.
void AppendCodePoint(std::string& out, uint32_t code) {
  if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
    out += '\xFF';
  } else if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The marker's text as UTF-8, decoded whole: installers write UTF-16 (and now and then
// UTF-32) as readily as 8-bit text, and mark it. A zero unit at the very end is the
// terminator that some of them write; a zero anywhere else is text, which no token can hold.
std::string DecodeMarker(const std::string& bytes) {
  struct Mark {
    const char* bytes;
    std::size_t size;
    std::size_t unitBytes;
    bool bigEndian;
  };
  // UTF-32 LE before UTF-16 LE: read as UTF-16, its mark would begin the text with a zero.
  static constexpr Mark kMarks[] = {{"\xFF\xFE\0\0", 4, 4, false},
                                    {"\0\0\xFE\xFF", 4, 4, true},
                                    {"\xFF\xFE", 2, 2, false},
                                    {"\xFE\xFF", 2, 2, true},
                                    {"\xEF\xBB\xBF", 3, 1, false}};
  Mark mark{"", 0, 1, false};
  for (const Mark& candidate : kMarks) {
    if (bytes.compare(0, candidate.size, candidate.bytes, candidate.size) == 0) {
      mark = candidate;
      break;
    }
  }
  if (mark.unitBytes == 1) {
    // Without a mark, and after the UTF-8 one, the bytes are taken as they are.
    std::string text = bytes.substr(mark.size);
    if (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
  }
  // A last unit cut short is no whole unit and is left out.
  std::vector<uint32_t> units;
  for (std::size_t i = mark.size; i + mark.unitBytes <= bytes.size(); i += mark.unitBytes) {
    uint32_t unit = 0;
    for (std::size_t k = 0; k < mark.unitBytes; ++k) {
      const std::size_t at = mark.bigEndian ? i + k : i + mark.unitBytes - 1 - k;
      unit = unit << 8 | static_cast<unsigned char>(bytes[at]);
    }
    units.push_back(unit);
  }
  if (!units.empty() && units.back() == 0) units.pop_back();
  std::string text;
  for (std::size_t i = 0; i < units.size(); ++i) {
    uint32_t code = units[i];
    if (mark.unitBytes == 2 && code >= 0xD800 && code <= 0xDBFF && i + 1 < units.size() &&
        units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    AppendCodePoint(text, code);
  }
  return text;
}

// The first word delimited by white space, as a text stream reads it.
std::string FirstWord(const std::string& text) {
  constexpr char kBlanks[] = " \t\n\v\f\r";
  const std::string::size_type begin = text.find_first_not_of(kBlanks);
  if (begin == std::string::npos) return std::string();
  return text.substr(begin, text.find_first_of(kBlanks, begin) - begin);
}

std::string PrefsFilePath() {
  std::string folder;
  if (!GetUpdaterDataFolder(folder)) throw std::runtime_error(kUnableToCreateFile);
  return JoinPath(folder, kPrefsFileName);
}

}  // namespace

NovraUpdaterPrefs& NovraUpdaterPrefs::Instance() {
  // Made outside any static initialisation guard, and reconciled only once made: the
  // reconciliation asks the scheduler, and a host's call that runs on this thread meanwhile
  // (a window message dispatched while Task Scheduler 1.0 answers) must find the object, not
  // a guard that it would wait on for ever. Never destroyed, like the rest of the process's
  // state.
  static platform::NoDestructor<std::recursive_mutex> making;
  static NovraUpdaterPrefs* instance = nullptr;
  static bool constructing = false;
  std::lock_guard<std::recursive_mutex> hold(*making);
  if (instance != nullptr) return *instance;
  if (constructing) throw std::runtime_error("The user preferences are still being made");
  constructing = true;
  std::unique_ptr<NovraUpdaterPrefs> made;
  try {
    made = std::make_unique<NovraUpdaterPrefs>();
  } catch (...) {
    constructing = false;
    throw;
  }
  constructing = false;
  instance = made.release();
  instance->ReconcileDailyTask(scheduler::SystemSchedulerPlatform());
  return *instance;
}

std::string NovraUpdaterPrefs::GetDefaultDownloadDir() { return InDataFolder(kDownloadDirName); }

std::string NovraUpdaterPrefs::GetDefaultUserCache() {
  return Below(UserCacheBase(/*create=*/true), kUserCacheName);
}

std::string NovraUpdaterPrefs::GetDefaultUserCacheTillKROUPdater() {
  return ParentOrEmpty(DataFolderOrEmpty());
}

std::string NovraUpdaterPrefs::GetDefaultLogFile() { return InDataFolder(kLogFileName); }
std::string NovraUpdaterPrefs::GetDefaultLogFileLib() { return InDataFolder(kLogFileLibName); }
std::string NovraUpdaterPrefs::GetDefaultInstallerLogFile() {
  return InDataFolder(kInstallerLogFileName);
}
std::string NovraUpdaterPrefs::GetDefaultNotificationLogFile() {
  return InDataFolder(kNotificationLogFileName);
}
std::string NovraUpdaterPrefs::GetDefaultStartupLogFile() {
  return InDataFolder(kStartupLogFileName);
}
std::string NovraUpdaterPrefs::GetDefaultSilentNotificationLogFile() {
  return InDataFolder(kSilentNotificationLogFileName);
}

std::unique_ptr<NovraUpdaterPrefs> NovraUpdaterPrefs::OpenReadOnly(const std::string& dataFolder) {
  std::unique_ptr<NovraUpdaterPrefs> view(
      new NovraUpdaterPrefs(DefaultFolders{dataFolder, UserCacheBase(/*create=*/false)}));
  view->MakeReadOnly();
  // No lock is attached, so a file that does not parse is left as it is, and the view
  // reads the defaults.
  if (dataFolder.empty()) return view;
  try {
    view->Load(JoinPath(dataFolder, kPrefsFileName));
  } catch (const std::invalid_argument&) {
    view->Reset();
  }
  return view;
}

NovraUpdaterPrefs::NovraUpdaterPrefs()
    : NovraUpdaterPrefs(DefaultFolders{DataFolderOrEmpty(), UserCacheBase(/*create=*/true)}) {
  const std::string file = PrefsFilePath();
  // No lock is attached yet: this first load runs without one.
  LoadRecovering(file);
  lockObject_ = std::make_unique<vex::ResourceLocker>(file, kLockTimeoutMs);
  SetLockPolicy(lockObject_.get());
  CheckUninstallMarker();
}

NovraUpdaterPrefs::NovraUpdaterPrefs(const scheduler::SchedulerPlatform& machine)
    : NovraUpdaterPrefs() {
  ReconcileDailyTask(machine);
}

NovraUpdaterPrefs::NovraUpdaterPrefs(const DefaultFolders& defaults)
    : vex::PrefsWriter(std::string(), "Preferences")
#define USER_PREF(Type, Name, Default) , Name(*this, #Name, Default)
#define USER_MAP_PREF(Value, Name) , Name(*this, #Name)
#include "prefs/NovraUpdaterPrefKeys.def"
{
}

NovraUpdaterPrefs::~NovraUpdaterPrefs() = default;

bool NovraUpdaterPrefs::SetLastDateCheck(const std::string& date) {
  return LastDateCheck.Set(date);
}

void NovraUpdaterPrefs::LoadRecovering(const std::string& file) {
  try {
    Load(file);
  } catch (const std::invalid_argument&) {
    ResetFile();
    Load(file);
  }
}

// The updater's installation leaves a token in the inventory folder; a token other than the
// one remembered means a reinstallation, after which the user's old preferences are dropped.
bool NovraUpdaterPrefs::GetUninstallMarkerPath(std::string& out) {
  std::string folder;
  if (!GetKnownFolderPath(KnownFolder::CommonFilesX86, folder, /*create=*/false)) return false;
  AppendInventoryFolder(folder);
  out = JoinPath(folder, "uninstallts");
  return true;
}

bool NovraUpdaterPrefs::ReadUninstallToken(const std::string& marker, std::string& token,
                                           bool& storable) {
  if (!PathExists(marker)) return false;
  VEXifstream in(marker, "rb", std::ios::binary);
  if (!in.IsOpen()) return false;
  std::ostringstream bytes;
  bytes << in.Stream().rdbuf();
  // A read that failed part-way is no marker: the bytes had may be a part of another token.
  if (in.ReadFailed()) return false;
  token = FirstWord(DecodeMarker(bytes.str()));
  storable = vex::IsStorableText(token);
  return true;
}

void NovraUpdaterPrefs::CheckUninstallMarker() {
  std::string marker;
  if (!GetUninstallMarkerPath(marker)) {
    UpdaterLog::Write(2, "Could not get Updater Inventory path on machine ");
    return;
  }
  std::string token;
  bool storable = false;
  if (!ReadUninstallToken(marker, token, storable) || !storable) return;
  // A read that failed (the lock held past its time-out) tells nothing of the stored token:
  // the next construction decides again.
  std::string stored;
  if (!uninstallts.Get(stored) || token == stored) return;
  RemoveFile(GetPath());

  const std::string file = PrefsFilePath();
  LoadRecovering(file);
  auto fresh = std::make_unique<vex::ResourceLocker>(file, kLockTimeoutMs);
  if (SetLockPolicy(fresh.get())) lockObject_ = std::move(fresh);
  uninstallts.Set(token);
}

// A daily task that was added but is reported gone although it is not needed was removed by
// the user: remember that, so that it is not added again and no check counts as missed.
void NovraUpdaterPrefs::ReconcileDailyTask(const scheduler::SchedulerPlatform& machine) {
  // Only flags read before the question tell of the user: flags read after it may be those of
  // another host that added the task once this one had found none.
  DailyTaskFlags before;
  if (!ReadDailyTaskFlags(*this, before) || !before.SayAddedNotNeeded()) return;
  // A scheduler that does not answer is no sign of the user: only a reported absence counts.
  if (scheduler::AskTaskPresence(machine, scheduler::kUpdaterTaskName) !=
      scheduler::TaskPresence::Absent) {
    return;
  }
  // Another host may have repaired or recorded the task meanwhile: write only over the flags
  // that the decision was made on, in one hold.
  OperationHold hold(*this);
  DailyTaskFlags now;
  if (!hold.Acquired() || !ReadDailyTaskFlags(*this, now) || !(now == before)) return;
  IsScheduledTaskAdded.Set(false);
  UpdaterPrefSchedCheckFreq.Set(kCheckFrequencyNever);
}

bool WriteDailyTaskFlags(NovraUpdaterPrefs& prefs, const DailyTaskFlags& flags) {
  vex::PrefsWriter::OperationHold hold(prefs);
  std::string added;
  std::string needed;
  if (!hold.Acquired() || prefs.ReadFailed() || !vex::ConvertValue(flags.added, added) ||
      !vex::ConvertValue(flags.needed, needed)) {
    return false;
  }
  // Made in the order that two sets of the items would make them, so the file's layout is
  // the same.
  vex::XMLDocumentNode* addedElement =
      prefs.FindElement(prefs.IsScheduledTaskAdded.GetName(), /*create=*/true);
  vex::XMLDocumentNode* neededElement =
      prefs.FindElement(prefs.IsScheduledTaskNeeded.GetName(), /*create=*/true);
  if (addedElement == nullptr || neededElement == nullptr) return false;
  addedElement->SetText(added);
  neededElement->SetText(needed);
  return prefs.Save();
}

bool ReadDailyTaskFlags(NovraUpdaterPrefs& prefs, DailyTaskFlags& out) {
  vex::PrefsWriter::OperationHold hold(prefs);
  return hold.Acquired() && prefs.IsScheduledTaskNeeded.Get(out.needed) &&
         prefs.IsScheduledTaskAdded.Get(out.added);
}

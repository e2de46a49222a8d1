/*
 * Holds what log targets share: the level with its switch files, the choice of log file, and the
 * registration count. Choosing a file leaves its outcome in enabled_, which the file target checks
 * when it starts. The actual opening is left to the derived class through the virtual Open.
 */
#include "log/LogPath.h"
#include "log/LogTarget.h"
#include "platform/FileSystem.h"
#include "platform/ShellPath.h"

namespace hask {
namespace {

bool FileExists(const WideString& path) { return PathExists(WideToUtf8(path)); }

}  // namespace

LogTargetBase::LogTargetBase()
    : separator_(u" | "),
      fileName_(u"HASK.log"),
      level_(kLevelInfo),
      enabled_(true),
      started_(false),
      registrationCount_(0) {
  // Runs in the body because it reads fileName_; the switch files thus count even for a target
  // whose level is never set again.
  SetLevel(kLevelInfo);
}

LogTargetBase::~LogTargetBase() = default;

// The first switch file found ends the search, in the order HASK.trace, HASK.debug, trel.trace,
// trel.debug for the default file name. If a path step fails, the level reached so far stays.
void LogTargetBase::SetLevel(int requested) {
  level_ = requested;
  std::string temp;
  if (!platform::GetTempFolder(temp)) return;
  WideString switchName = fileName_;
  if (!RenameExtension(switchName, u".trace")) return;
  WideString candidate = Utf8ToWide(temp);
  if (!AppendPathPiece(candidate, switchName)) return;
  if (FileExists(candidate)) {
    level_ = kLevelTrace;
    return;
  }
  if (!RenameExtension(candidate, u".debug")) return;
  if (FileExists(candidate)) {
    // A debug switch never makes a target quieter: a requested 30 becomes 20, while a requested 10
    // stays 10.
    if (requested > kLevelDebug) level_ = kLevelDebug;
    return;
  }
  // Takes the previous switch name off again, so that the next one is appended to the folder
  // itself.
  RemoveLastComponent(candidate);
  if (!AppendPathPiece(candidate, u"trel.trace")) return;
  if (FileExists(candidate)) {
    level_ = kLevelTrace;
    return;
  }
  RemoveLastComponent(candidate);
  if (!AppendPathPiece(candidate, u"trel.debug")) return;
  if (FileExists(candidate) && requested > kLevelDebug) level_ = kLevelDebug;
}

bool LogTargetBase::SetLogFile(const char16_t* fileName, const char16_t* folder) {
  bool nameGiven = fileName != nullptr && *fileName != u'\0';
  WideString name = nameGiven ? WideString(fileName) : fileName_;
  if (folder == nullptr || *folder == u'\0') {
    std::string temp;
    if (platform::GetTempFolder(temp)) filePath_ = Utf8ToWide(temp);
  } else {
    filePath_ = folder;
  }
  std::string folderPath = WideToUtf8(filePath_);
  // The shell's creation refuses a relative folder: such a log is then not written at all,
  // rather than below whatever the host's working folder happens to be.
  if (!platform::IsExistingFolder(folderPath)) platform::CreateFolderWithParents(folderPath);
  if (nameGiven && !IsBareFileName(name)) {
    enabled_ = false;
    return false;
  }
  if (!AppendPathPiece(filePath_, name)) {
    enabled_ = false;
    return false;
  }
  file_.Close();
  // Set before Open, because the file target names its mutex after fileName_.
  fileName_ = FindFileName(filePath_);
  if (started_) {
    enabled_ = Open(file_);
  } else {
    // Creates the file, with its byte-order mark, without keeping it open.
    platform::LogFile probe;
    enabled_ = Open(probe);
  }
  return enabled_;
}

// Returns the new count from inside the lock, so a caller acts on the value its own change
// produced; LogManager stops a target when RemoveRegistration returns 0.
int LogTargetBase::AddRegistration() {
  std::lock_guard<std::mutex> hold(countLock_);
  return ++registrationCount_;
}

int LogTargetBase::RemoveRegistration() {
  std::lock_guard<std::mutex> hold(countLock_);
  return --registrationCount_;
}

int LogTargetBase::RegistrationCount() {
  std::lock_guard<std::mutex> hold(countLock_);
  return registrationCount_;
}

}  // namespace hask

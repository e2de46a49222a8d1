#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include "log/LogPath.h"
#include "log/LogTarget.h"
#include "platform/FileSystem.h"
#include "platform/ShellPath.h"

namespace hask {
namespace {

constexpr unsigned char kByteOrderMark[2] = {0xFF, 0xFE};
constexpr char16_t kLineEnd[2] = {u'\r', u'\n'};

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Gives the log mutex back when the line's scope ends, also when formatting throws, so that
// no writer in another process is left waiting on a thread that has moved on.
class MutexHold {
 public:
  explicit MutexHold(platform::NamedMutex& mutex) : mutex_(mutex) {}
  ~MutexHold() { mutex_.Release(); }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;

 private:
  platform::NamedMutex& mutex_;
};

bool OpenShared(platform::LogFile& file, const std::string& path, platform::FileAccess access,
                platform::FileCreation creation) {
  return file.Open(path, access, platform::FileSharing::ReadWrite, creation);
}

}  // namespace

LogTargetDefault::LogTargetDefault(const char16_t* name) : lastSizeCheck_(0), lastLineTime_(0) {
  if (name != nullptr) name_ = name;
}

LogTargetDefault::~LogTargetDefault() {
  file_.Close();
  CloseMutex();
}

void LogTargetDefault::CloseMutex() { mutex_.reset(); }

bool LogTargetDefault::Open(platform::LogFile& file) {
  // Writers in other processes open this log too. Under the log's mutex none of them finds
  // the file that another has just created or emptied, before its byte-order mark, and sets
  // it aside as a file in another format while that writer goes on writing to it. Before
  // the target has its own mutex (the test creation of SetLogFile), a handle of the moment.
  platform::NamedMutex ownMutex;
  platform::NamedMutex& mutex = mutex_ && mutex_->IsValid() ? *mutex_ : ownMutex;
  std::optional<MutexHold> hold;
  if (CreateNamedMutex(mutex, fileName_) &&
      mutex.Wait(platform::kWaitForever) == platform::WaitResult::Acquired) {
    hold.emplace(mutex);
  }
  if (!IsWideFile()) {
    file.Close();
    SetAside();
  }
  std::string path = WideToUtf8(filePath_);
  // Opened for appending: other processes write to the log and empty it at a rollover, and
  // every line must land at the end of the file as it is at that write.
  if (OpenShared(file, path, platform::FileAccess::Append, platform::FileCreation::OpenExisting)) {
    return true;
  }
  if (!OpenShared(file, path, platform::FileAccess::Append, platform::FileCreation::CreateNew)) {
    // Another process may have created the log between the two calls: open that one.
    return OpenShared(file, path, platform::FileAccess::Append,
                      platform::FileCreation::OpenExisting);
  }
  file.Write(kByteOrderMark, sizeof kByteOrderMark);
  return true;
}

bool LogTargetDefault::MakeDefaultPath() {
  std::string temp;
  if (!platform::GetTempFolder(temp)) return false;
  if (!platform::IsExistingFolder(temp) &&
      platform::CreateFolderWithParents(temp) == platform::CreateFolderResult::Failed) {
    return false;
  }
  WideString path = Utf8ToWide(temp);
  if (!AppendPathPiece(path, fileName_)) return false;
  filePath_ = path;
  return true;
}

bool LogTargetDefault::Start() {
  if (!enabled_) return false;
  if (filePath_.empty() && !MakeDefaultPath()) return false;
  // The mutex first: opening the log takes it. A target that cannot open its log keeps none.
  if (!mutex_) mutex_ = std::make_unique<platform::NamedMutex>();
  CreateNamedMutex(*mutex_, fileName_);
  if (!file_.IsOpen() && !Open(file_)) {
    CloseMutex();
    return false;
  }
  lastSizeCheck_ = lastLineTime_ = NowSeconds();
  // An abandoned wait counts as failed; the mutex has already been given back.
  if (mutex_->IsValid() && mutex_->Wait(platform::kWaitForever) == platform::WaitResult::Acquired) {
    MutexHold hold(*mutex_);
    RollOver();
  }
  started_ = true;
  return true;
}

bool LogTargetDefault::Stop() {
  file_.Close();
  CloseMutex();
  started_ = false;
  return true;
}

bool LogTargetDefault::IsWideFile() {
  platform::LogFile file;
  if (!OpenShared(file, WideToUtf8(filePath_), platform::FileAccess::Read,
                  platform::FileCreation::OpenExisting)) {
    return true;
  }
  unsigned char mark[2] = {0, 0};
  std::size_t total = 0;
  std::size_t read = 0;
  while (total < sizeof mark && file.Read(mark + total, sizeof mark - total, read) && read > 0) {
    total += read;
  }
  return total == 2 &&
         ((mark[0] == 0xFF && mark[1] == 0xFE) || (mark[0] == 0xFE && mark[1] == 0xFF));
}

bool LogTargetDefault::SetAside() {
  WideString dated = MakeDatedName(filePath_);
  if (filePath_.empty() || dated.empty()) return false;
  std::string datedPath = WideToUtf8(dated);
  if (PathExists(datedPath)) return false;
  return platform::MoveFileAllowingCopy(WideToUtf8(filePath_), datedPath);
}

bool LogTargetDefault::RollOver() {
  std::string path = WideToUtf8(filePath_);
  int64_t size = 0;
  {
    platform::LogFile probe;
    if (!OpenShared(probe, path, platform::FileAccess::Read,
                    platform::FileCreation::OpenExisting)) {
      return false;
    }
    if (!probe.GetSize(size)) return false;
  }
  if (size < kRollOverBytes) return true;
  file_.Close();
  WideString dated = MakeDatedName(filePath_);
  if (CopyFileContents(filePath_, dated)) {
    platform::LogFile emptied;
    // The emptied log keeps its byte-order mark, so that it stays a log in its own format.
    if (OpenShared(emptied, path, platform::FileAccess::Write,
                   platform::FileCreation::TruncateExisting)) {
      emptied.Write(kByteOrderMark, sizeof kByteOrderMark);
    }
  }
  return Open(file_);
}

bool LogTargetDefault::BeginLine(int level) {
  if (level < level_ || !mutex_ || !mutex_->IsValid()) return false;
  return mutex_->Wait(platform::kWaitForever) == platform::WaitResult::Acquired;
}

void LogTargetDefault::CheckSizeHourly() {
  if (lastLineTime_ - lastSizeCheck_ >= kSizeCheckIntervalSeconds && RollOver()) {
    lastSizeCheck_ = lastLineTime_;
  }
}

void LogTargetDefault::AppendLine(uint64_t time, int level, const char16_t* context1,
                                  const char16_t* context2, const char16_t* context3,
                                  const char16_t* context4, const char16_t* context5,
                                  const char16_t* context6, const char16_t* message) {
  lineBuffer_.clear();
  FormatLine(time, level, context1, context2, context3, context4, context5, context6, message,
             lineBuffer_);
  lineBuffer_.append(kLineEnd, 2);
  // UTF-16 code units in memory order: little-endian on every machine the library runs on.
  // One write a line, so that a reader never finds a line without its end; the file is open
  // for appending, so the write itself goes to the end that other writers left.
  file_.Write(lineBuffer_.data(), lineBuffer_.size() * sizeof(char16_t));
}

bool LogTargetDefault::Write(int level, const char16_t* context1, const char16_t* context2,
                             const char16_t* context3, const char16_t* context4,
                             const char16_t* context5, const char16_t* context6,
                             const char16_t* message, va_list* args, uint64_t time) {
  if (!BeginLine(level)) return true;
  MutexHold hold(*mutex_);
  CheckSizeHourly();
  if (args != nullptr) {
    WideString expanded =
        platform::FormatWideArguments(message ? message : u"", *args, kFormatBufferCount);
    AppendLine(time, level, context1, context2, context3, context4, context5, context6,
               expanded.c_str());
  } else {
    AppendLine(time, level, context1, context2, context3, context4, context5, context6,
               message ? message : u"");
  }
  return true;
}

bool LogTargetDefault::WriteNarrow(int level, const char16_t* context1, const char16_t* context2,
                                   const char16_t* context3, const char16_t* context4,
                                   const char* context5, const char* context6, const char* message,
                                   va_list* args, uint64_t time) {
  if (!BeginLine(level)) return true;
  MutexHold hold(*mutex_);
  CheckSizeHourly();
  std::string text = message ? message : "";
  if (args != nullptr) {
    std::vector<char> buffer(kFormatBufferCount, '\0');
    va_list copy;
    va_copy(copy, *args);
    std::vsnprintf(buffer.data(), buffer.size(), text.c_str(), copy);
    va_end(copy);
    text = buffer.data();
  }
  WideString wide5 = Utf8ToWide(context5 ? std::string(context5) : std::string());
  WideString wide6 = Utf8ToWide(context6 ? std::string(context6) : std::string());
  WideString wideMessage = Utf8ToWide(text);
  AppendLine(time, level, context1, context2, context3, context4, wide5.c_str(), wide6.c_str(),
             wideMessage.c_str());
  return true;
}

}  // namespace hask

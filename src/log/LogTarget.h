// Log targets: the abstract target that the log manager fans messages out to, and the file
// target that appends UTF-16LE lines to a log shared by every process using the same name.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/LogFile.h"
#include "platform/NamedMutex.h"
#include "platform/Text.h"

namespace hask {

constexpr int kLevelAll = 0;
constexpr int kLevelTrace = 10;
constexpr int kLevelDebug = 20;
constexpr int kLevelInfo = 30;
constexpr int kLevelWarn = 40;
constexpr int kLevelError = 50;
constexpr int kLevelFatal = 60;
constexpr int kLevelNone = 70;

// A log of this size or more is copied to its dated name and emptied at the next size check.
constexpr int64_t kRollOverBytes = 10485760;
// Log time between two size checks while writing.
constexpr int64_t kSizeCheckIntervalSeconds = 3600;
// printf expansion buffer: at most 4094 characters and the terminator.
constexpr std::size_t kFormatBufferCount = 4095;

class LogTargetBase {
 public:
  LogTargetBase();

  virtual bool Open(platform::LogFile& file) = 0;
  virtual ~LogTargetBase();
  virtual bool Start() = 0;
  virtual bool Stop() = 0;
  // Context fields 5 and 6 and the message in UTF-8; a null field counts as empty. args is
  // a printf argument list for the message, or null. time: ms since 1970 UTC, 0 for now.
  virtual bool WriteNarrow(int level, const char16_t* context1, const char16_t* context2,
                           const char16_t* context3, const char16_t* context4, const char* context5,
                           const char* context6, const char* message, va_list* args,
                           uint64_t time) = 0;
  virtual bool Write(int level, const char16_t* context1, const char16_t* context2,
                     const char16_t* context3, const char16_t* context4, const char16_t* context5,
                     const char16_t* context6, const char16_t* message, va_list* args,
                     uint64_t time) = 0;

  LogTargetBase(const LogTargetBase&) = delete;
  LogTargetBase& operator=(const LogTargetBase&) = delete;

  // The switch files HASK.trace / HASK.debug (named after the log file) and trel.trace /
  // trel.debug in the temporary folder lower the requested level.
  void SetLevel(int requested);
  // A bare file name in folder (the temporary folder when empty); creates the folder and the
  // file. A name with a folder part disables the target.
  bool SetLogFile(const char16_t* fileName, const char16_t* folder);

  const WideString& Name() const { return name_; }
  const WideString& FileName() const { return fileName_; }
  const WideString& FilePath() const { return filePath_; }
  int Level() const { return level_; }
  bool IsEnabled() const { return enabled_; }
  bool IsStarted() const { return started_; }

  // The log manager's registrations of this target; each returns the count it leaves.
  int AddRegistration();
  int RemoveRegistration();
  int RegistrationCount();

 protected:
  WideString name_;
  WideString separator_;
  WideString fileName_;
  WideString filePath_;
  int level_;
  platform::LogFile file_;
  bool enabled_;
  bool started_;
  int registrationCount_;
  std::mutex countLock_;
};

class LogTargetDefault : public LogTargetBase {
 public:
  explicit LogTargetDefault(const char16_t* name);
  ~LogTargetDefault() override;

  bool Open(platform::LogFile& file) override;
  bool Start() override;
  bool Stop() override;
  bool WriteNarrow(int level, const char16_t* context1, const char16_t* context2,
                   const char16_t* context3, const char16_t* context4, const char* context5,
                   const char* context6, const char* message, va_list* args,
                   uint64_t time) override;
  bool Write(int level, const char16_t* context1, const char16_t* context2,
             const char16_t* context3, const char16_t* context4, const char16_t* context5,
             const char16_t* context6, const char16_t* message, va_list* args,
             uint64_t time) override;

  bool MakeDefaultPath();
  // True when the file is missing or starts with a UTF-16 byte-order mark.
  bool IsWideFile();
  // Renames the log to its dated name, unless that name is taken.
  bool SetAside();
  // The size check: a log of kRollOverBytes or more is copied to its dated name and emptied.
  bool RollOver();

  // Appends one line to out; sets the last line time.
  void FormatLine(uint64_t time, int level, const char16_t* context1, const char16_t* context2,
                  const char16_t* context3, const char16_t* context4, const char16_t* context5,
                  const char16_t* context6, const char16_t* message, WideString& out);
  // "%x %X" in local time, ":" and three-digit milliseconds; sets the last line time.
  void FormatTimestamp(uint64_t time, WideString& out);

  int64_t LastLineTime() const { return lastLineTime_; }
  int64_t LastSizeCheck() const { return lastSizeCheck_; }

 private:
  // Level check and mutex wait of a line; true when the caller owns the mutex and writes.
  bool BeginLine(int level);
  static constexpr std::size_t kLineFields = 6;
  // The part of a line between its time stamp and its message: the level, the six context
  // fields and the thread. Lines come one after another with the same ones, so the part of
  // the last line is kept and compared with the next line's rather than put together anew.
  bool MiddleMatches(int level, uint32_t threadId,
                     const char16_t* const (&fields)[kLineFields]) const;
  void MakeMiddle(int level, uint32_t threadId, const char16_t* const (&fields)[kLineFields]);
  // Under the mutex: the size check, at most once an hour of log time.
  void CheckSizeHourly();
  void AppendLine(uint64_t time, int level, const char16_t* context1, const char16_t* context2,
                  const char16_t* context3, const char16_t* context4, const char16_t* context5,
                  const char16_t* context6, const char16_t* message);
  void CloseMutex();

  std::unique_ptr<platform::NamedMutex> mutex_;
  int64_t lastSizeCheck_;
  int64_t lastLineTime_;
  WideString lineBuffer_;
  int64_t stampSeconds_ = 0;
  WideString stampText_;
  // The kept middle part of the last line, what it was made of, and where in it each context
  // field stands.
  struct FieldSpan {
    std::size_t start = 0;
    std::size_t size = 0;
  };
  WideString middle_;
  int middleLevel_ = 0;
  uint32_t middleThread_ = 0;
  FieldSpan middleFields_[kLineFields];
};

WideString LevelName(int level);
WideString ThreadIdText();

// path without its extension, a blank and the current local date and time, and the
// extension: "kroun.log" becomes "kroun 12-23-2026 20-01-05.log".
WideString MakeDatedName(const WideString& path);
// Appends source to destination (created when missing); false when a read or write failed.
bool CopyFileContents(const WideString& source, const WideString& destination);
// "M-d-yyyy hh-mm-ss" of the current local time.
WideString GetDateTimeStamp();
// Creates or opens the mutex of this name; keeps a handle it already holds.
bool CreateNamedMutex(platform::NamedMutex& mutex, const WideString& name);

}  // namespace hask

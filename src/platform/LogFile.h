// File, clock and text operations of the log target: an owned file handle opened with the
// access, sharing and creation the log needs, the temporary folder, the thread id and the
// local-time texts of log lines and dated file names.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Text.h"

namespace platform {

// Append writes every write at the file's end of that moment, also when another process has
// written or emptied the file since, without a seek of its own.
enum class FileAccess { Read, Write, ReadWrite, Append };
enum class FileSharing { Exclusive, ReadWrite };
enum class FileCreation { OpenExisting, CreateNew, OpenAlways, TruncateExisting };

// One open file; move-only, closed when the object goes.
class LogFile {
 public:
  LogFile() = default;
  ~LogFile();
  LogFile(LogFile&& other) noexcept;
  LogFile& operator=(LogFile&& other) noexcept;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Closes what the object held, then opens path. False leaves the object closed.
  bool Open(const std::string& path, FileAccess access, FileSharing sharing, FileCreation creation);
  bool IsOpen() const;
  void Close();

  bool SeekToEnd();
  // True when every byte was written.
  bool Write(const void* data, std::size_t size);
  // One read of up to size bytes; read is 0 at the end of the file.
  bool Read(void* data, std::size_t size, std::size_t& read);
  bool GetSize(int64_t& size);

 private:
#ifdef _WIN32
  using NativeHandle = void*;
  static constexpr NativeHandle kNoHandle = nullptr;
#else
  using NativeHandle = int;
  static constexpr NativeHandle kNoHandle = -1;
#endif
  NativeHandle handle_ = kNoHandle;
};

// Renames a file, copying it when the new name is on another volume; never replaces an
// existing file.
bool MoveFileAllowingCopy(const std::string& from, const std::string& to);

// The temporary folder with its trailing backslash; false when the system has none that fits
// a path buffer.
bool GetTempFolder(std::string& out);
bool IsExistingFolder(const std::string& path);

uint32_t CurrentThreadId();

// The seconds since 1970 as local date and time, "%x %X" in the runtime's default locale.
WideString FormatLocalTime(int64_t seconds);

// The date of a dated log name as printf writes month, day and year ("M-d-yyyy"), and its
// time as it writes hour, minute and second ("hh-mm-ss", 24-hour clock). Windows writes the
// same through its date and time pictures.
constexpr char kDatedNameDateFormat[] = "%d-%d-%04d";
constexpr char kDatedNameTimeFormat[] = "%02d-%02d-%02d";

// The current local date and time in the formats above.
void GetLocalDateAndTimeNames(WideString& date, WideString& time);

// printf expansion of a wide format into at most bufferCount - 1 characters; a longer result
// is cut. %s takes the runtime's own kind of string: wide on Windows, narrow with glibc.
WideString FormatWideArguments(const WideString& format, va_list args, std::size_t bufferCount);

}  // namespace platform

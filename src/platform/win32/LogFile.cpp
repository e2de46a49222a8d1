/*
 * Wraps one Win32 file handle for writing and reading a log, with helpers for the folders, times
 * and formatted text that go with it. Open must succeed before the other calls do anything: they
 * check handle_ through IsOpen and return false without it. Text crosses to Win32 as UTF-16, paths
 * being converted from UTF-8 on the way.
 */
#include "platform/LogFile.h"

#include <cstdio>
#include <ctime>
#include <cwchar>
#include <utility>
#include <vector>

#include "platform/win32/WindowsHeaders.h"

#include <shlwapi.h>

namespace platform {
namespace {

constexpr DWORD kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;

DWORD AccessFlags(FileAccess access) {
  switch (access) {
    case FileAccess::Read:
      return GENERIC_READ;
    case FileAccess::Write:
      return GENERIC_WRITE;
    case FileAccess::ReadWrite:
      return GENERIC_READ | GENERIC_WRITE;
    // Without FILE_WRITE_DATA every write goes to the end of the file.
    case FileAccess::Append:
      return FILE_GENERIC_WRITE & ~FILE_WRITE_DATA;
  }
  return 0;
}

DWORD CreationFlags(FileCreation creation) {
  switch (creation) {
    case FileCreation::OpenExisting:
      return OPEN_EXISTING;
    case FileCreation::CreateNew:
      return CREATE_NEW;
    case FileCreation::OpenAlways:
      return OPEN_ALWAYS;
    case FileCreation::TruncateExisting:
      return TRUNCATE_EXISTING;
  }
  return OPEN_EXISTING;
}

}  // namespace

bool LogFile::Open(const std::string& path, FileAccess access, FileSharing sharing,
                   FileCreation creation) {
  // The earlier file is closed first, so it is gone even when the new open fails.
  Close();
  // A share mode of 0 makes other opens of the file fail until Close. Neither mode shares
  // deletion, so others cannot delete or rename the file meanwhile.
  HANDLE file = CreateFileW(AsWide(ToWidePath(path)), AccessFlags(access),
                            sharing == FileSharing::ReadWrite ? kShareReadWrite : 0,
                            /*lpSecurityAttributes=*/nullptr, CreationFlags(creation),
                            FILE_ATTRIBUTE_NORMAL, /*hTemplateFile=*/nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  handle_ = file;
  return true;
}

bool LogFile::IsOpen() const { return handle_ != kNoHandle && handle_ != INVALID_HANDLE_VALUE; }

// handle_ is emptied before the old handle is closed, so a second Close finds nothing left to
// close.
void LogFile::Close() { ScopedHandle closing(std::exchange(handle_, kNoHandle)); }

bool LogFile::SeekToEnd() {
  return IsOpen() && SetFilePointer(handle_, 0, /*lpDistanceToMoveHigh=*/nullptr, FILE_END) !=
                         INVALID_SET_FILE_POINTER;
}

// A false result may follow a partial write: chunks already written stay in the file.
bool LogFile::Write(const void* data, std::size_t size) {
  if (!IsOpen()) return false;
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // WriteFile takes a 32-bit count, so large data goes in pieces of at most 1 GiB: 0x90000000
    // bytes go as 0x40000000, 0x40000000 and 0x10000000.
    DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(handle_, bytes, chunk, &written, /*lpOverlapped=*/nullptr) || written == 0) {
      return false;
    }
    bytes += written;
    size -= written;
  }
  return true;
}

// Makes a single read of at most 1 GiB, so read can be less than size and the caller must loop for
// more. True with read at 0 for a nonzero size means the end of the file.
bool LogFile::Read(void* data, std::size_t size, std::size_t& read) {
  read = 0;
  if (!IsOpen()) return false;
  DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  DWORD count = 0;
  if (!ReadFile(handle_, data, chunk, &count, /*lpOverlapped=*/nullptr)) return false;
  read = count;
  return true;
}

bool LogFile::GetSize(int64_t& size) {
  LARGE_INTEGER value;
  if (!IsOpen() || !GetFileSizeEx(handle_, &value)) return false;
  size = value.QuadPart;
  return true;
}

// Across volumes the move becomes a copy and a delete. An existing target makes it fail, as
// replacing is not asked for.
bool MoveFileAllowingCopy(const std::string& from, const std::string& to) {
  return MoveFileExW(AsWide(ToWidePath(from)), AsWide(ToWidePath(to)), MOVEFILE_COPY_ALLOWED) !=
         FALSE;
}

bool GetTempFolder(std::string& out) {
  wchar_t buffer[MAX_PATH];
  DWORD length = GetTempPathW(MAX_PATH, buffer);
  // A length of MAX_PATH or more is the room needed, not the length of a path in the buffer.
  if (length == 0 || length >= MAX_PATH) return false;
  out = WideToUtf8(FromWide(buffer));
  return true;
}

bool IsExistingFolder(const std::string& path) {
  return PathIsDirectoryW(AsWide(ToWidePath(path))) != FALSE;
}

uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

WideString FormatLocalTime(int64_t seconds) {
  __time64_t value = seconds;
  struct tm* local = _localtime64(&value);  // the runtime keeps this buffer per thread
  if (local == nullptr) return WideString();
  wchar_t buffer[256];
  // wcsftime returns 0 when the text does not fit, and the next line then makes the result empty.
  std::size_t length = wcsftime(buffer, 256, L"%x %X", local);
  buffer[length < 256 ? length : 255] = L'\0';
  return FromWide(buffer);
}

void GetLocalDateAndTimeNames(WideString& date, WideString& time) {
  SYSTEMTIME now;
  // Both names come from one reading, so they cannot fall on two sides of midnight. March 5, 2024
  // at 09:07:05 gives 3-5-2024 and 09-07-05.
  GetLocalTime(&now);
  wchar_t dateText[MAX_PATH] = L"";
  wchar_t timeText[MAX_PATH] = L"";
  // The pictures of kDatedNameDateFormat and kDatedNameTimeFormat.
  GetDateFormatW(LOCALE_USER_DEFAULT, /*dwFlags=*/0, &now, L"M-d-yyyy", dateText, MAX_PATH);
  GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_FORCE24HOURFORMAT, &now, L"hh'-'mm'-'ss", timeText,
                 MAX_PATH);
  date = FromWide(dateText);
  time = FromWide(timeText);
}

// bufferCount includes the terminator, so longer text is cut: a count of 5 turns abcdef into abcd.
WideString FormatWideArguments(const WideString& format, va_list args, std::size_t bufferCount) {
  if (bufferCount == 0) return WideString();
  std::vector<wchar_t> buffer(bufferCount, L'\0');
  va_list copy;
  // Formatting consumes the copy, so the caller's args stay usable.
  va_copy(copy, args);
  // _vsnwprintf leaves a cut result unterminated; the last unit stays the terminator.
  _vsnwprintf(buffer.data(), bufferCount - 1, AsWide(format), copy);
  va_end(copy);
  buffer[bufferCount - 1] = L'\0';
  return FromWide(buffer.data());
}

}  // namespace platform

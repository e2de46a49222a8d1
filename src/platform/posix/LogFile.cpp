/*
 * Holds the log file's descriptor and the system services around it: renaming, the temporary
 * folder, thread ids, and date and argument formatting. LogFile keeps one descriptor, which Open
 * sets once the file has passed its checks and Close gives up; reads, writes and seeks return
 * false without it. The C library's wide functions use 32-bit wchar_t here while the library's
 * text is UTF-16, so formatted text passes through the two converters below.
 */
#include "platform/LogFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cwchar>

#include "platform/FileSystem.h"
#include "platform/posix/Posix.h"

namespace platform {
namespace {

// Code points above 0xFFFF become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose upper
// bits 0x3D and lower ten bits 0x200 give D83D DE00.
WideString FromWchar(const wchar_t* text, std::size_t length) {
  WideString result;
  result.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    uint32_t c = static_cast<uint32_t>(text[i]);
    if (c > 0xFFFF) {
      c -= 0x10000;
      result.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      result.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      result.push_back(static_cast<char16_t>(c));
    }
  }
  return result;
}

std::wstring ToWchar(const WideString& text) {
  std::wstring result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    // Joins a high surrogate with the low one after it, so D83D DE00 becomes 0x1F600 again. An
    // unpaired surrogate passes through unchanged.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    result.push_back(static_cast<wchar_t>(c));
  }
  return result;
}

}  // namespace

// POSIX has no share modes: the sharing argument only documents what Windows is asked for.
bool LogFile::Open(const std::string& path, FileAccess access, FileSharing /*sharing*/,
                   FileCreation creation) {
  // The previous file is closed first, so a failed Open leaves the object closed rather than on
  // its old file.
  Close();
  if (path.empty()) return false;
  int flags = O_CLOEXEC;
  switch (access) {
    case FileAccess::Read:
      flags |= O_RDONLY;
      break;
    case FileAccess::Write:
      flags |= O_WRONLY;
      break;
    case FileAccess::ReadWrite:
      flags |= O_RDWR;
      break;
    case FileAccess::Append:
      // With O_APPEND the kernel moves to the end before every write, whatever the current
      // position.
      flags |= O_WRONLY | O_APPEND;
      break;
  }
  switch (creation) {
    case FileCreation::OpenExisting:
      break;
    case FileCreation::CreateNew:
      // O_EXCL makes the open fail when the name is already taken.
      flags |= O_CREAT | O_EXCL;
      break;
    case FileCreation::OpenAlways:
      flags |= O_CREAT;
      break;
    case FileCreation::TruncateExisting:
      flags |= O_TRUNC;
      break;
  }
  std::string native = ToNativePath(path);
  int fd;
  do {
    fd = ::open(native.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat info;
  // Windows opens no folder as a file.
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return false;
  }
  handle_ = fd;
  return true;
}

bool LogFile::IsOpen() const { return handle_ != kNoHandle; }

void LogFile::Close() {
  if (handle_ != kNoHandle) {
    // close may change errno, so a caller that closes after a failure can still read that
    // failure's code.
    int saved = errno;
    ::close(handle_);
    errno = saved;
    handle_ = kNoHandle;
  }
}

bool LogFile::SeekToEnd() { return IsOpen() && lseek(handle_, 0, SEEK_END) >= 0; }

bool LogFile::Write(const void* data, std::size_t size) {
  if (!IsOpen()) return false;
  const char* bytes = static_cast<const char*>(data);
  // write may take fewer bytes than asked, so the loop goes on with the remainder. A failure part
  // way returns false with the earlier bytes already in the file.
  while (size > 0) {
    ssize_t written = ::write(handle_, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Makes one successful read at most, which may give fewer bytes than asked for. At the end of the
// file it returns true with read at 0.
bool LogFile::Read(void* data, std::size_t size, std::size_t& read) {
  read = 0;
  if (!IsOpen()) return false;
  ssize_t count;
  do {
    count = ::read(handle_, data, size);
  } while (count < 0 && errno == EINTR);
  if (count < 0) return false;
  read = static_cast<std::size_t>(count);
  return true;
}

// Asks for the size without moving the file position.
bool LogFile::GetSize(int64_t& size) {
  struct stat info;
  if (!IsOpen() || fstat(handle_, &info) != 0) return false;
  size = static_cast<int64_t>(info.st_size);
  return true;
}

// The log's files are renamed within their own folder, so the stand-in renames and never
// needs the copy that Windows may fall back to across volumes.
bool MoveFileAllowingCopy(const std::string& from, const std::string& to) {
  std::string source = ToNativePath(from);
  std::string destination = ToNativePath(to);
  // The kernel checks for an existing destination and renames in one step, so a file already there
  // is not replaced.
  if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  // Other errors, such as EEXIST for a taken name, are final. The fallback has to look for the
  // destination itself, because plain rename replaces an existing file.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the no-replace rename.
  if (PathExists(to)) return false;
  return ::rename(source.c_str(), destination.c_str()) == 0;
}

// The limit counts UTF-16 units, not UTF-8 bytes: 259 pass, 260 fail and leave out as it was.
bool GetTempFolder(std::string& out) {
  std::string folder = TempFolderFromEnvironment();
  // GetTempPathW fills a buffer of 260 characters.
  if (Utf8ToWide(folder).size() >= 260) return false;
  out = folder;
  return true;
}

bool IsExistingFolder(const std::string& path) {
  struct stat info;
  return !path.empty() && stat(ToNativePath(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

namespace {

// A thread keeps its id, so the kernel is asked once per thread; a forked child forgets the
// id of the thread it was copied from.
thread_local uint32_t cachedThreadId = 0;
void ForgetThreadId() { cachedThreadId = 0; }

}  // namespace

uint32_t CurrentThreadId() {
  // The static initialiser registers the handler once per process, on the first call. It runs in
  // the child alone, since the parent's id stays valid.
  static const int registered = pthread_atfork(nullptr, nullptr, ForgetThreadId);
  (void)registered;
  // Zero marks an id not asked for yet, as no thread has the id 0.
  if (cachedThreadId == 0) cachedThreadId = static_cast<uint32_t>(syscall(SYS_gettid));
  return cachedThreadId;
}

WideString FormatLocalTime(int64_t seconds) {
  time_t value = static_cast<time_t>(seconds);
  struct tm local;
  if (localtime_r(&value, &local) == nullptr) return WideString();
  wchar_t buffer[256];
  // The text follows the current C locale. wcsftime returns 0 when the result does not fit, which
  // gives empty text.
  std::size_t length = wcsftime(buffer, 256, L"%x %X", &local);
  return FromWchar(buffer, length);
}

void GetLocalDateAndTimeNames(WideString& date, WideString& time) {
  struct timespec now;
  // One clock reading serves both names, so they cannot fall on different sides of midnight.
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local;
  if (localtime_r(&now.tv_sec, &local) == nullptr) {
    date.clear();
    time.clear();
    return;
  }
  char text[64];
  // The date format must take month, day and year in this order.
  std::snprintf(text, sizeof text, kDatedNameDateFormat, local.tm_mon + 1, local.tm_mday,
                local.tm_year + 1900);
  date = Utf8ToWide(text);
  std::snprintf(text, sizeof text, kDatedNameTimeFormat, local.tm_hour, local.tm_min, local.tm_sec);
  time = Utf8ToWide(text);
}

// bufferCount includes the terminating zero, as in a C buffer: 10 keeps at most 9 wide characters.
WideString FormatWideArguments(const WideString& format, va_list args, std::size_t bufferCount) {
  if (bufferCount == 0) return WideString();
  // The whole expansion first, then the cut: vswprintf gives nothing at all on overflow.
  wchar_t* buffer = nullptr;
  std::size_t length = 0;
  FILE* stream = open_wmemstream(&buffer, &length);
  if (stream == nullptr) return WideString();
  std::wstring wideFormat = ToWchar(format);
  va_list copy;
  // Formatting uses up the copy, so the caller's args stay where they were.
  va_copy(copy, args);
  vfwprintf(stream, wideFormat.c_str(), copy);
  va_end(copy);
  // buffer and length are only settled by a flush or close, so the stream is closed before either
  // is read. The buffer outlives the stream and is freed here.
  std::fclose(stream);
  if (length > bufferCount - 1) length = bufferCount - 1;
  WideString result = FromWchar(buffer, length);
  std::free(buffer);
  return result;
}

}  // namespace platform

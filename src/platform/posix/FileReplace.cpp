#include "platform/FileReplace.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include "platform/posix/Posix.h"

namespace platform {

const bool kReplaceRefusedWhileOpen = false;

bool ReplaceFileAtomically(const std::string& source, const std::string& target) {
  if (source.empty() || target.empty()) return false;
  return rename(ToNativePath(source).c_str(), ToNativePath(target).c_str()) == 0;
}

bool ShiftFileModifiedTime(const std::string& path, int64_t intervals) {
  std::string native = ToNativePath(path);
  struct stat info;
  if (path.empty() || stat(native.c_str(), &info) != 0) return false;
  int64_t nanoseconds = static_cast<int64_t>(info.st_mtim.tv_nsec) + intervals * 100;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = info.st_mtim.tv_sec + nanoseconds / 1000000000LL;
  times[1].tv_nsec = nanoseconds % 1000000000LL;
  if (times[1].tv_nsec < 0) {
    times[1].tv_nsec += 1000000000LL;
    times[1].tv_sec -= 1;
  }
  return utimensat(AT_FDCWD, native.c_str(), times, /*flags=*/0) == 0;
}

}  // namespace platform

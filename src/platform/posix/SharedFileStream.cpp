#include "platform/SharedFileStream.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/posix/Posix.h"

namespace platform {

// POSIX has no share modes: the open is a plain one and other openers may also write.
const bool kDenyWriteEnforced = false;

std::FILE* OpenSystemFileDenyWrite(const std::string& path, const char* mode) {
  if (path.empty() || mode == nullptr) return nullptr;
  std::FILE* file = std::fopen(ToNativePath(path).c_str(), mode);
  // POSIX opens a folder for reading, Windows does not: a folder is no file here either.
  struct stat info;
  if (file != nullptr && fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(file);
    errno = EISDIR;
    return nullptr;
  }
  return file;
}

}  // namespace platform

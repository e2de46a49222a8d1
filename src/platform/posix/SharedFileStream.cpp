#include "platform/SharedFileStream.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/posix/Posix.h"

namespace platform {

// POSIX has no share modes: the open is a plain one and other openers may also write.
const bool kDenyWriteEnforced = false;

std::FILE* OpenSystemFileDenyWrite(const std::string& path, const char* mode) {
  if (path.empty() || mode == nullptr) return nullptr;
  // Not inherited: a started program would keep the reader's mark below for its whole life.
  const std::string closing = std::string(mode) + "e";
  std::FILE* file = std::fopen(ToNativePath(path).c_str(), closing.c_str());
  // POSIX opens a folder for reading, Windows does not: a folder is no file here either.
  struct stat info;
  if (file != nullptr && fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(file);
    errno = EISDIR;
    return nullptr;
  }
  // A reader marks the file with a shared advisory lock, which ReplaceFileContents takes for
  // a share mode that denies writes, so that a save meets an open reader as it does on
  // Windows. Openers that know nothing of it are not held back; a reader that cannot mark
  // the file (an exclusive mark is taken for a moment) reads it all the same.
  if (file != nullptr && mode[0] == 'r') flock(fileno(file), LOCK_SH | LOCK_NB);
  return file;
}

}  // namespace platform

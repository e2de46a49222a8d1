/*
 * Answers questions about files and makes or removes single entries through POSIX calls. Each
 * function turns its path into native form first and refuses an empty one.
 */
#include "platform/FileSystem.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/posix/Posix.h"

namespace {

// 100-ns intervals between 1 January 1601 and 1 January 1970.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;

}  // namespace

bool PathExists(const std::string& path) {
  if (path.empty()) return false;
  struct stat info;
  // stat follows symbolic links, so a dangling link counts as missing.
  return stat(platform::ToNativePath(path).c_str(), &info) == 0;
}

bool FileExists(const std::string& path) {
  if (path.empty()) return false;
  struct stat info;
  return stat(platform::ToNativePath(path).c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool RemoveFile(const std::string& path) {
  if (path.empty()) return false;
  std::string native = platform::ToNativePath(path);
  // The check looks at a link's target while unlink removes the link itself, so a link to a file
  // goes and its target stays.
  struct stat info;
  // DeleteFileW removes files only.
  if (stat(native.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
  return unlink(native.c_str()) == 0;
}

bool GetFileModifiedTime(const std::string& path, int64_t& out) {
  struct stat info;
  if (path.empty() || stat(platform::ToNativePath(path).c_str(), &info) != 0) return false;
  struct tm local;
  time_t seconds = info.st_mtim.tv_sec;
  if (localtime_r(&seconds, &local) == nullptr) return false;
  // The result is local wall-clock time, not UTC. At UTC+1 a file modified at the Unix epoch gives
  // 3600 * 10000000 intervals above the constant.
  int64_t localSeconds = static_cast<int64_t>(seconds) + local.tm_gmtoff;
  out = kUnixEpochAsFileTime + localSeconds * 10000000LL + info.st_mtim.tv_nsec / 100;
  return true;
}

namespace platform {

CreateFolderResult CreateSingleFolder(const std::string& path) {
  if (path.empty()) return CreateFolderResult::Failed;
  if (mkdir(ToNativePath(path).c_str(), 0777) == 0) return CreateFolderResult::Created;
  // EEXIST is also the answer when a file, not a folder, has the name. A missing parent ends in
  // Failed.
  return errno == EEXIST ? CreateFolderResult::AlreadyExists : CreateFolderResult::Failed;
}

}  // namespace platform

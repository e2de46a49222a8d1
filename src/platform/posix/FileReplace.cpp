#include "platform/FileReplace.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <vector>

#include "platform/posix/Posix.h"

namespace platform {

const bool kReplaceRefusedWhileOpen = false;

namespace {

constexpr int kMaxLinkHops = 40;  // the kernel's own limit when it follows links

// The file a path ends at once its symbolic links are followed, as an open of the path
// would reach it; a dangling link gives the name the open would create.
std::string FollowLinks(std::string path) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    char link[PATH_MAX];
    ssize_t length = readlink(path.c_str(), link, sizeof link - 1);
    if (length <= 0) return path;
    std::string next(link, static_cast<std::size_t>(length));
    std::size_t slash = path.rfind('/');
    if (next[0] != '/' && slash != std::string::npos) next = path.substr(0, slash + 1) + next;
    path = next;
  }
  return path;
}

// Creates a file beside target that no other file has the name of; -1 when none can be made.
int CreateFreshFile(const std::string& target, std::string& freshPath) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%x%lx%x.tmp", static_cast<unsigned>(getpid()),
                  static_cast<unsigned long>(now.tv_nsec), counter.fetch_add(1));
    freshPath = target + suffix;
    // The same creation mode as an in-place open, so that the umask and the folder's
    // default access apply as they would to a new file.
    int fd = open(freshPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

// Gives the new file the owner and mode of the one it replaces; false when the owner
// cannot be kept.
bool TakePermissions(int fd, const struct stat& old) {
  struct stat fresh;
  if (fstat(fd, &fresh) != 0) return false;
  if ((fresh.st_uid != old.st_uid || fresh.st_gid != old.st_gid) &&
      fchown(fd, old.st_uid, old.st_gid) != 0) {
    return false;
  }
  return fchmod(fd, old.st_mode & 07777) == 0;
}

}  // namespace

ReplaceOutcome ReplaceFileContents(const std::string& target, const std::string& bytes) {
  if (target.empty()) return ReplaceOutcome::Failed;
  std::string native = FollowLinks(ToNativePath(target));
  struct stat old;
  bool exists = stat(native.c_str(), &old) == 0;
  if (exists) {
    // Writing in place opens the file for writing; what that open refuses stays as it is.
    int probe = open(native.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (probe < 0) return ReplaceOutcome::Failed;
    // A reader's shared mark stands for a share mode that denies writes (see
    // OpenSystemFileDenyWrite): the file is in use until the reader closes it.
    const bool inUse = flock(probe, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(probe);
    if (inUse) return ReplaceOutcome::InUse;
  }
  std::string fresh;
  int fd = CreateFreshFile(native, fresh);
  if (fd < 0) return ReplaceOutcome::NotReplaced;
  // Owner and mode come before the bytes, which are never readable more widely than the
  // file they replace.
  if (exists && !TakePermissions(fd, old)) {
    close(fd);
    unlink(fresh.c_str());
    return ReplaceOutcome::NotReplaced;
  }
  bool written = WriteAll(fd, bytes);
  if (close(fd) != 0 || !written) {
    unlink(fresh.c_str());
    return ReplaceOutcome::Failed;
  }
  if (rename(fresh.c_str(), native.c_str()) != 0) {
    unlink(fresh.c_str());
    return ReplaceOutcome::NotReplaced;
  }
  return ReplaceOutcome::Replaced;
}

void RemoveLeftoverReplacements(const std::string& target) {
  if (target.empty()) return;
  const std::string native = FollowLinks(ToNativePath(target));
  const std::string::size_type slash = native.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : native.substr(0, slash));
  const std::string fileName = slash == std::string::npos ? native : native.substr(slash + 1);
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return;
  std::vector<std::string> leftovers;
  while (const struct dirent* entry = readdir(listing)) {
    if (IsReplacementName(fileName, entry->d_name)) leftovers.push_back(entry->d_name);
  }
  closedir(listing);
  for (const std::string& name : leftovers) unlink((folder + "/" + name).c_str());
}

}  // namespace platform

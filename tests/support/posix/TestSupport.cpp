/*
 * Gives tests temporary folders, raw file access, permissions, file holds and child processes on
 * POSIX. Library paths are made native just before they reach the system, and the paths built here
 * go back out through ToLibraryPath. BoundUser runs its programs through ChildProcess, with a
 * launcher in front when the tests are root. The methods of ChildProcess share one record of
 * whether the child has been collected, because the system hands out an exit status only once. The
 * hooks for named mutexes merely pass their settings on to the platform code.
 */
#include "support/TestSupport.h"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/FileSystem.h"
#include "platform/posix/NamedMutexTesting.h"
#include "platform/posix/Posix.h"

extern char** environ;

namespace testsupport {
namespace {

std::string ToLibraryPath(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

}  // namespace

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-test-XXXXXX").string();
  // mkdtemp replaces the X's in place as it makes the folder, so pattern holds the real name only
  // after this call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = ToLibraryPath(pattern);
}

TempFolder::~TempFolder() { RemoveTree(path_); }

std::string TempFolder::File(const std::string& name) const { return path_ + "\\" + name; }

void RemoveTree(const std::string& path) {
  // With an error code remove_all reports a failure instead of throwing it, which matters because
  // ~TempFolder calls this.
  std::error_code ignored;
  std::filesystem::remove_all(platform::ToNativePath(path), ignored);
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(platform::ToNativePath(path), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(platform::ToNativePath(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void AppendFileBytes(const std::string& path, const std::string& bytes) {
  // O_APPEND finds the end and writes there as one step, so a writer in another process cannot
  // slip in between and be overwritten.
  int fd = open(platform::ToNativePath(path).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return;
  ssize_t written = write(fd, bytes.data(), bytes.size());
  (void)written;
  close(fd);
}

bool PauseNamedMutexClaims(void (*pause)()) {
  platform::SetDeadOwnerPauseForTesting(pause);
  return true;
}

bool SlowNamedMutexOwnerChecks(uint32_t milliseconds) {
  platform::SetOwnerCheckIntervalForTesting(milliseconds);
  return true;
}

// The kernel's thread id, not pthread_self, because the folders under /proc/self/task are named by
// it.
uint64_t CurrentThreadTag() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

// The kernel shows the system call that a thread sleeps in, and "running" for one that runs.
bool AwaitThreadAsleepInKernelWait(uint64_t thread, std::chrono::milliseconds limit) {
  const std::string path = "/proc/self/task/" + std::to_string(thread) + "/syscall";
  const std::string futex = std::to_string(SYS_futex);
  const auto end = std::chrono::steady_clock::now() + limit;
  // The first word read is the call's number in decimal, hence the comparison as text. The loop
  // looks once even when limit is zero, and a thread that has ended has no file to read, so it
  // runs into the limit.
  do {
    std::ifstream in(path);
    std::string call;
    if (in >> call && call == futex) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

bool PauseNamedMutexRemovals(void (*beforeLook)(const std::string& object),
                             void (*beforeRemoval)(const std::string& object)) {
  platform::SetRemovalPausesForTesting(beforeLook, beforeRemoval);
  return true;
}

bool ShiftFileModifiedTime(const std::string& path, int64_t intervals) {
  std::string native = platform::ToNativePath(path);
  struct stat info;
  if (path.empty() || stat(native.c_str(), &info) != 0) return false;
  int64_t nanoseconds = static_cast<int64_t>(info.st_mtim.tv_nsec) + intervals * 100;
  struct timespec times[2];
  times[0].tv_sec = 0;
  // UTIME_OMIT leaves the access time as it is; tv_sec is then ignored.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = info.st_mtim.tv_sec + nanoseconds / 1000000000LL;
  times[1].tv_nsec = nanoseconds % 1000000000LL;
  // Division and remainder round toward zero, so a shift back can leave a negative remainder,
  // which utimensat refuses. With tv_nsec 100 and intervals -3 the sum is -200: the quotient is 0
  // and the remainder -200, which becomes 999999800 with one second borrowed.
  if (times[1].tv_nsec < 0) {
    times[1].tv_nsec += 1000000000LL;
    times[1].tv_sec -= 1;
  }
  return utimensat(AT_FDCWD, native.c_str(), times, /*flags=*/0) == 0;
}

const uint32_t kReadOnlyPermissions = 0444;
const uint32_t kUnusualPermissions = 0664;

uint32_t GetFilePermissions(const std::string& path) {
  struct stat info;
  if (stat(platform::ToNativePath(path).c_str(), &info) != 0) return 0;
  // The mask drops the file type bits and keeps what chmod accepts, so the result can be handed to
  // SetFilePermissions. A file that cannot be looked up also gives 0.
  return info.st_mode & 07777;
}

bool SetFilePermissions(const std::string& path, uint32_t permissions) {
  return chmod(platform::ToNativePath(path).c_str(), permissions) == 0;
}

std::string FileOwner(const std::string& path) {
  struct stat info;
  if (stat(platform::ToNativePath(path).c_str(), &info) != 0) return "";
  return std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid);
}

bool MakeSymbolicLink(const std::string& link, const std::string& target) {
  return symlink(platform::ToNativePath(target).c_str(), platform::ToNativePath(link).c_str()) == 0;
}

bool IsSymbolicLink(const std::string& path) {
  struct stat info;
  // lstat looks at the link itself; stat would follow it and describe the target.
  return lstat(platform::ToNativePath(path).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

BoundUser::BoundUser() {
  // For a user other than root both reason_ and launcher_ stay empty, which means available and
  // run directly.
  if (geteuid() != 0) return;
  struct passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) {
    reason_ = "the tests run as root and there is no user nobody";
    return;
  }
  userId_ = nobody->pw_uid;
  groupId_ = nobody->pw_gid;
  for (const char* candidate : {"/usr/bin/setpriv", "/bin/setpriv"}) {
    if (access(candidate, X_OK) == 0) {
      launcher_ = candidate;
      return;
    }
  }
  reason_ = "the tests run as root and setpriv is not installed";
}

bool BoundUser::Own(const std::string& path) const {
  if (launcher_.empty()) return true;
  return chown(platform::ToNativePath(path).c_str(), userId_, groupId_) == 0;
}

int BoundUser::Run(const std::string& program, const std::vector<std::string>& args) const {
  if (!Available()) return -1;
  if (launcher_.empty()) return ChildProcess(program, args).Wait();
  // Clearing the groups takes away root's supplementary ones, which could still grant access. The
  // program is made native here because ChildProcess converts only the path it starts itself,
  // which is the launcher's.
  std::vector<std::string> launch = {"--reuid=" + std::to_string(userId_),
                                     "--regid=" + std::to_string(groupId_), "--clear-groups", "--",
                                     platform::ToNativePath(program)};
  launch.insert(launch.end(), args.begin(), args.end());
  return ChildProcess(launcher_, launch).Wait();
}

WriteDenyingHold::WriteDenyingHold(const std::string& path) {
  // O_CLOEXEC matters for the lock: a child that inherited the descriptor would keep the lock
  // alive after Release closed this one.
  fd_ = open(platform::ToNativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  // LOCK_NB makes a conflicting exclusive lock show at once as Held() false instead of blocking
  // the test.
  held_ = fd_ >= 0 && flock(fd_, LOCK_SH | LOCK_NB) == 0;
}

void WriteDenyingHold::Release() {
  // Closing the descriptor drops the lock. Setting it to -1 afterwards makes a second Release,
  // such as the destructor's, do nothing.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  held_ = false;
}

ReadDenyingHold::ReadDenyingHold(const std::string&) {}

ReadDenyingHold::~ReadDenyingHold() = default;

struct UnreadableFile::Impl {
  std::string path;
  uint32_t permissions = 0;
  bool made = false;
};

UnreadableFile::UnreadableFile(const std::string& path) : impl_(new Impl) {
  impl_->path = path;
  impl_->permissions = GetFilePermissions(path);
  // The old permissions must have been read before this line, which replaces them with 0.
  impl_->made = PathExists(path) && SetFilePermissions(path, 0);
}

UnreadableFile::~UnreadableFile() {
  Lift();
  delete impl_;
}

bool UnreadableFile::Made() const { return impl_->made; }

bool UnreadableFile::BindsThisProcess() const { return geteuid() != 0; }

std::string UnreadableFile::Cause() const { return "permissions 000"; }

void UnreadableFile::Lift() {
  if (impl_->made) SetFilePermissions(impl_->path, impl_->permissions);
  // Cleared so that the destructor's call after an explicit Lift does not undo permissions set in
  // the meantime.
  impl_->made = false;
}

std::string ProgramPath(const std::string& name) {
  char self[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return name;
  // readlink adds no terminating null, so the text is built from the length it returned.
  std::filesystem::path folder = std::filesystem::path(std::string(self, length)).parent_path();
  return ToLibraryPath((folder / name).string());
}

bool CopyProgram(const std::string& from, const std::string& to) {
  std::error_code error;
  return std::filesystem::copy_file(platform::ToNativePath(from), platform::ToNativePath(to),
                                    std::filesystem::copy_options::overwrite_existing, error);
}

std::vector<std::string> StartedWith(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

bool PlaysEveryInterleaving() { return true; }

void SetEnvironment(const std::string& name, const std::string& value) {
  if (value.empty()) {
    unsetenv(name.c_str());
  } else {
    setenv(name.c_str(), value.c_str(), 1);
  }
}

// Once reaped is true the system may give pid to another process, so it must no longer be
// signalled or waited for.
struct ChildProcess::Impl {
  pid_t pid = -1;
  bool reaped = false;
  int exitCode = -1;
};

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args)
    : impl_(new Impl) {
  std::string native = platform::ToNativePath(program);
  std::vector<char*> argv;
  argv.push_back(native.data());
  // Copied whole before any pointer is taken, since growing the vector later could move the
  // strings.
  std::vector<std::string> copies(args);
  for (auto& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  if (posix_spawn(&impl_->pid, native.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    // A failed posix_spawn leaves the id unspecified; -1 is what the other methods take as not
    // started.
    impl_->pid = -1;
  }
}

ChildProcess::~ChildProcess() {
  if (impl_->pid > 0 && !impl_->reaped) {
    // SIGKILL ends a child stopped by Freeze too, so the Wait that follows, which leaves no zombie
    // behind, cannot hang on it.
    kill(impl_->pid, SIGKILL);
    Wait();
  }
  delete impl_;
}

bool ChildProcess::Started() const { return impl_->pid > 0; }

uint32_t ChildProcess::Id() const { return impl_->pid > 0 ? static_cast<uint32_t>(impl_->pid) : 0; }

int ChildProcess::Wait() {
  if (impl_->pid <= 0) return -1;
  if (impl_->reaped) return impl_->exitCode;
  int status = 0;
  while (waitpid(impl_->pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  impl_->reaped = true;
  impl_->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return impl_->exitCode;
}

bool ChildProcess::WaitFor(uint32_t timeoutMilliseconds, int& exitCode) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
  // waitpid with WNOHANG gives 0 while the child runs. The deadline is checked after that look, so
  // a timeout of 0 still notices a child that has already ended.
  while (impl_->pid > 0 && !impl_->reaped) {
    int status = 0;
    pid_t ended = waitpid(impl_->pid, &status, WNOHANG);
    if (ended == impl_->pid) {
      impl_->reaped = true;
      impl_->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (ended < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Returns the stored code at once when the loop collected the child. If it never started or
  // waitpid failed for good, this gives -1 and the answer is still true.
  exitCode = Wait();
  return true;
}

void ChildProcess::Kill() {
  if (impl_->pid > 0 && !impl_->reaped) kill(impl_->pid, SIGKILL);
}

bool ChildProcess::Freeze() {
  if (impl_->pid <= 0 || impl_->reaped || kill(impl_->pid, SIGSTOP) != 0) return false;
  // The kernel tells the parent once every thread has stopped.
  int status = 0;
  pid_t seen;
  // WUNTRACED makes waitpid report a stop as well as an end. A stop collects nothing, so reaped
  // stays false and Kill and Wait still work afterwards.
  while ((seen = waitpid(impl_->pid, &status, WUNTRACED)) < 0 && errno == EINTR) {
  }
  if (seen != impl_->pid) return false;
  if (WIFSTOPPED(status)) return true;
  // The child ended before the stop took hold, and the waitpid above used up its status; unless it
  // is kept here, a later Wait would find no child and return -1.
  impl_->reaped = true;
  impl_->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return false;
}

}  // namespace testsupport

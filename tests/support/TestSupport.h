// What tests need from the machine beyond the library: private folders and real child
// processes. Paths are in the library's form (backslashes), as the code under test takes them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// A new empty folder under the system's temporary folder, removed with its contents when
// the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

void RemoveTree(const std::string& path);

// The names of the entries of a folder, sorted; none when the folder is not there.
std::vector<std::string> ListFolder(const std::string& folder);

// Makes a folder the process's working folder while the object lives.
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const std::string& folder);
  ~ScopedCurrentFolder();
  ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
  ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

 private:
  std::filesystem::path saved_;
};

// Reads and writes whole files as bytes, for tests that look at what is on disk.
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
// Adds bytes at the end of a file, making it when it is missing, in one write: a process
// killed meanwhile has added all of them or none, and writers in several processes at once
// lose none.
void AppendFileBytes(const std::string& path, const std::string& bytes);

// Shifts a file's last-write time by this many 100-ns intervals, back when negative, as a
// clock set back or the end of daylight saving would.
bool ShiftFileModifiedTime(const std::string& path, int64_t intervals);

// Makes the wall clock read this many seconds off the real one for this program's own code
// (0 puts it right), as setting the system's clock would, without touching the machine's.
// False where that cannot be played.
bool ShiftWallClock(int64_t seconds);
// Makes this process's waits on the stand-in's named mutexes call PAUSE when they have seen
// the owner dead and not yet claimed the mutex (nullptr ends it), so that a test can let
// other processes act between the two steps. False under Windows, where the kernel makes the
// two one step.
bool PauseNamedMutexClaims(void (*pause)());
// Makes this process's waits on the stand-in's named mutexes, when the owner is a live
// process, look at it again only every MILLISECONDS (0 puts back the usual 50 ms), so that a
// wait that ends soon was ended by the owner's release. False under Windows, where the
// kernel ends the wait and nothing looks again.
bool SlowNamedMutexOwnerChecks(uint32_t milliseconds);
// The calling thread, as AwaitThreadAsleepInKernelWait knows it.
uint64_t CurrentThreadTag();
// Waits up to LIMIT for the thread to sleep in the kernel's wait on a word of memory (a
// futex), as a waiter on a named mutex owned elsewhere sleeps. False when it did not, or
// where that cannot be seen (Windows).
bool AwaitThreadAsleepInKernelWait(uint64_t thread, std::chrono::milliseconds limit);
// Makes this process's first open of a named mutex, which removes the stand-in's objects
// that no process has open, call BEFORE_LOOK with each object's name before it looks whether a
// process has it open, and BEFORE_REMOVAL when it found none and has not yet removed it, both
// while it holds the lock that every open takes (nullptr ends either). False under Windows,
// whose kernel removes a mutex with its last handle.
bool PauseNamedMutexRemovals(void (*beforeLook)(const std::string& object),
                             void (*beforeRemoval)(const std::string& object));
// A file's permissions as a test sets and reads them: the POSIX mode bits, or on Windows the
// read-only, hidden and system attributes.
uint32_t GetFilePermissions(const std::string& path);
bool SetFilePermissions(const std::string& path, uint32_t permissions);
// Permissions that forbid writing (0444; read-only), and others out of the ordinary that a
// rewrite must keep (0664; hidden).
extern const uint32_t kReadOnlyPermissions;
extern const uint32_t kUnusualPermissions;

// Who owns a file, as text: the POSIX user and group ids, or on Windows the owner's SID.
std::string FileOwner(const std::string& path);

// Makes link a symbolic link to target; false where the system makes none for this user.
bool MakeSymbolicLink(const std::string& link, const std::string& target);
bool IsSymbolicLink(const std::string& path);

// Runs programs as a user whom file permissions bind. That is the tests' own user, except
// root on Linux, whom no mode binds: then nobody, through setpriv.
class BoundUser {
 public:
  BoundUser();
  // False, with the reason, when no such user can be had.
  bool Available() const { return reason_.empty(); }
  const std::string& Reason() const { return reason_; }
  // Hands a file or folder to the user.
  bool Own(const std::string& path) const;
  // Runs the program to its end as the user; its exit code, -1 when it could not be run.
  int Run(const std::string& program, const std::vector<std::string>& args) const;

 private:
  std::string reason_;
  std::string launcher_;  // empty: the program is run as it is
  uint32_t userId_ = 0;
  uint32_t groupId_ = 0;
};

// Holds a file open so that no other opener may read it (writing and deleting it stay
// shared) while the object lives; where the OS has no share modes nothing is held.
class ReadDenyingHold {
 public:
  explicit ReadDenyingHold(const std::string& path);
  ~ReadDenyingHold();
  ReadDenyingHold(const ReadDenyingHold&) = delete;
  ReadDenyingHold& operator=(const ReadDenyingHold&) = delete;
  bool Held() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
};

// Holds a file open for reading so that no other opener may write, replace or delete it,
// as another program of the updater may, while the object lives or until Release. Where the
// OS has no share modes it holds the mark that the platform's own readers of the preference
// file hold instead.
class WriteDenyingHold {
 public:
  explicit WriteDenyingHold(const std::string& path);
  ~WriteDenyingHold() { Release(); }
  WriteDenyingHold(const WriteDenyingHold&) = delete;
  WriteDenyingHold& operator=(const WriteDenyingHold&) = delete;
  bool Held() const { return held_; }
  void Release();

 private:
  void* handle_ = nullptr;  // the Windows handle
  int fd_ = -1;             // the POSIX descriptor
  bool held_ = false;
};

// Keeps readers from a file that exists, by a real cause, until Lift or the object's end: on
// Windows a child process holds it open without read sharing; elsewhere its permissions
// forbid reading, which binds root's processes not at all (run the readers as a BoundUser).
class UnreadableFile {
 public:
  explicit UnreadableFile(const std::string& path);
  ~UnreadableFile();
  UnreadableFile(const UnreadableFile&) = delete;
  UnreadableFile& operator=(const UnreadableFile&) = delete;

  bool Made() const;
  // Whether this process, and the programs it runs as itself, cannot read the file either.
  bool BindsThisProcess() const;
  // What keeps readers away, for a test's trace.
  std::string Cause() const;
  void Lift();

  struct Impl;

 private:
  Impl* impl_;
};

// The path of a program built beside the tests (tests/children/NAME.cpp), or of the host.
std::string ProgramPath(const std::string& name);

// Copies a program, keeping it runnable; false when it cannot.
bool CopyProgram(const std::string& from, const std::string& to);

// What this process was started with, as its platform hands it over: the argument vector on
// the stand-in, the command line as one text under Windows.
std::vector<std::string> StartedWith(int argc, char** argv);

// Sets or (with an empty value) clears an environment variable of this process, which
// child processes inherit.
void SetEnvironment(const std::string& name, const std::string& value);

// Whether a test may play every interleaving of its hosts' steps. Natively it may; a Windows
// process under Wine takes some ten times longer for each step, so there such a test plays
// a seeded sample of them, and the portable logic is played whole by the native build.
bool PlaysEveryInterleaving();

class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args);
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const;
  // The system's id of the process; 0 when it did not start.
  uint32_t Id() const;
  // Waits for the exit and returns its code; -1 when the child could not be waited for.
  int Wait();
  // Waits at most timeoutMilliseconds: false when the child still runs, else Wait's answer
  // in exitCode.
  bool WaitFor(uint32_t timeoutMilliseconds, int& exitCode);
  // Ends the child at once, as a crash would: SIGKILL, or TerminateProcess on Windows.
  void Kill();
  // Stops every thread of the child where it is, until it is killed, so that a test can look
  // at what it holds at that moment. False when it has ended, and under Windows.
  bool Freeze();

  struct Impl;

 private:
  Impl* impl_;
};

}  // namespace testsupport

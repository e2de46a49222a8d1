// What tests need from the machine beyond the library: private folders and real child
// processes. Paths are in the library's form (backslashes), as the code under test takes them.
#pragma once

#include <cstdint>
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

// Reads and writes whole files as bytes, for tests that look at what is on disk.
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

// Shifts a file's last-write time by this many 100-ns intervals, back when negative, as a
// clock set back or the end of daylight saving would.
bool ShiftFileModifiedTime(const std::string& path, int64_t intervals);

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

class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args);
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const;
  // Waits for the exit and returns its code; -1 when the child could not be waited for.
  int Wait();
  // Ends the child at once, as a crash would: SIGKILL, or TerminateProcess on Windows.
  void Kill();

  struct Impl;

 private:
  Impl* impl_;
};

}  // namespace testsupport

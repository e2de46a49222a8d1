// Under Wine the tests play the machine through the registry, as an administrator would:
// the Windows version Wine reports to a program, and registry values.
#pragma once

#ifdef _WIN32
#include <string>
#include <vector>

namespace testsupport {

// Runs the system's reg.exe; its exit code, or -1 when it could not be started.
int RunReg(const std::vector<std::string>& args);

// While the object lives, Wine reports Windows XP to programs of this file name (for
// example "tavrin-host.exe") that start. A running process keeps the version it started with.
class ScopedWindowsXp {
 public:
  explicit ScopedWindowsXp(const std::string& programFileName);
  ~ScopedWindowsXp();
  ScopedWindowsXp(const ScopedWindowsXp&) = delete;
  ScopedWindowsXp& operator=(const ScopedWindowsXp&) = delete;
  bool Set() const { return set_; }

 private:
  std::string key_;
  bool set_ = false;
};

// Joins the calling thread to a single-threaded COM apartment and leaves it again: S_OK when
// the thread was in none, S_FALSE when something had left it in one.
long RejoinComApartment();

}  // namespace testsupport
#endif

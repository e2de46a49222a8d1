// Helpers shared by the preference-storage tests.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "platform/FileSystem.h"
#include "support/TestSupport.h"

namespace prefstest {

inline bool WaitForFile(const std::string& path) {
  for (int i = 0; i < 3000 && !PathExists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return PathExists(path);
}

inline std::string ChildProgram() { return testsupport::ProgramPath("tavrin_child_prefs"); }

// Runs the child to its end and gives its exit code.
inline int RunChild(const std::vector<std::string>& args) {
  testsupport::ChildProcess child(ChildProgram(), args);
  if (!child.Started()) return -1;
  return child.Wait();
}

constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";

}  // namespace prefstest

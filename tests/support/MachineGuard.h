// Some tests change the machine itself: the user's shell folders, the machine's registry,
// the library's own task names in the system's scheduler. They run only where the machine
// is the tests' own: the stand-in's folders, or a Wine prefix made for the tests. On any
// other Windows they stop before they change anything, with a reason that starts with
// "needs a machine of its own", which the test bundle's runner reports as a skip.
#pragma once

#include <stdexcept>
#include <string>

namespace testsupport {

// True on the stand-in, and on Windows only under Wine.
bool MachineIsTheTestsOwn();

class MachineNotTheTestsOwn : public std::runtime_error {
 public:
  explicit MachineNotTheTestsOwn(const std::string& change)
      : std::runtime_error("needs a machine of its own: " + change) {}
};

// Throws MachineNotTheTestsOwn, naming the change, unless the machine is the tests' own.
inline void RequireMachineOfItsOwn(const std::string& change) {
  if (!MachineIsTheTestsOwn()) throw MachineNotTheTestsOwn(change);
}

}  // namespace testsupport

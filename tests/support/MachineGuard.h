// Some tests change the machine itself: the user's shell folders, the machine's registry,
// the library's own task names in the system's scheduler. They run only where the machine
// is the tests' own: the stand-in's folders, or a Wine prefix made for the tests. On any
// other Windows they stop before they change anything, with a reason that starts with
// "needs a machine of its own".
//
// The test bundle's runner counts such a stop as a skip only on the guard's own word: it
// names a file in TAVRIN_MACHINE_GUARD_FILE, and the guard writes its reason there when it
// stops a test that had not failed before. A test's output counts for nothing, so a test
// that fails before its guard is a failure.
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

// The variable that names the guard's file, and the file's one line when the guard stopped
// a test.
constexpr char kMachineGuardFileVariable[] = "TAVRIN_MACHINE_GUARD_FILE";

// Throws MachineNotTheTestsOwn, naming the change, unless the machine is the tests' own;
// first writes the reason to the guard's file if the running test has not failed yet.
void RequireMachineOfItsOwn(const std::string& change);

}  // namespace testsupport

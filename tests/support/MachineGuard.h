// Some tests change the machine itself: the user's shell folders, the machine's registry,
// the library's own task names in the system's scheduler. They run only where the machine
// is the tests' own: the stand-in's folders, a Wine prefix made for the tests, or a machine
// given to the tests (run-tests.cmd /dedicated-machine). On any other Windows they stop
// before they change anything, with a reason that starts with "needs a machine of its own".
// Tests that play Windows XP through the registry need Wine itself, which alone reads it.
//
// The test bundle's runner counts such a stop as a skip only on the guard's own word: it
// names a file in TAVRIN_MACHINE_GUARD_FILE, and the guard writes its reason there when it
// stops a test that had not failed before. A test's output counts for nothing, so a test
// that fails before its guard is a failure.
#pragma once

#include <stdexcept>
#include <string>

namespace testsupport {

// The variable in which run-tests.cmd says what the machine is to the tests: "dedicated"
// (given to the tests, which may change it) or "users" (a user's, which they must not
// change; so the bundle's plain run plays a user's Windows machine under Wine too). Unset,
// as under CTest, the machine is the tests' own only under Wine.
constexpr char kTestMachineVariable[] = "TAVRIN_TEST_MACHINE";

// True on the stand-in; on Windows as kTestMachineVariable says, else only under Wine.
bool MachineIsTheTestsOwn();

// True when the tests run under Wine, whatever the machine is played as: the answers of
// Wine's own components, and the registry values that only Wine reads.
bool RunsUnderWine();

class MachineNotTheTestsOwn : public std::runtime_error {
 public:
  explicit MachineNotTheTestsOwn(const std::string& reason) : std::runtime_error(reason) {}
};

// The variable that names the guard's file, and the file's one line when the guard stopped
// a test.
constexpr char kMachineGuardFileVariable[] = "TAVRIN_MACHINE_GUARD_FILE";

// Throws MachineNotTheTestsOwn, naming the change, unless the machine is the tests' own;
// first writes the reason to the guard's file if the running test has not failed yet.
void RequireMachineOfItsOwn(const std::string& change);

// The same, with "needs Wine: ...", unless the tests run under Wine.
void RequireWine(const std::string& why);

}  // namespace testsupport

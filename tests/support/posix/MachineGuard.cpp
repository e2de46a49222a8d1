#include "support/MachineGuard.h"

namespace testsupport {

// The stand-in takes every folder, fact and task store from variables a test sets.
bool MachineIsTheTestsOwn() { return true; }

// The stand-in is not Wine; no test that needs Wine runs here.
bool RunsUnderWine() { return false; }

}  // namespace testsupport

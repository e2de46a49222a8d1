#include "support/MachineGuard.h"

namespace testsupport {

// The stand-in takes every folder, fact and task store from variables a test sets.
bool MachineIsTheTestsOwn() { return true; }

}  // namespace testsupport

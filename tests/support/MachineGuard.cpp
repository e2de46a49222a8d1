#include "support/MachineGuard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace testsupport {

void RequireMachineOfItsOwn(const std::string& change) {
  if (MachineIsTheTestsOwn()) return;
  MachineNotTheTestsOwn stop(change);
  const char* file = std::getenv(kMachineGuardFileVariable);
  // A test that failed before its guard stays a failure.
  if (file != nullptr && *file != '\0' && !::testing::Test::HasFailure()) {
    std::ofstream(file, std::ios::binary | std::ios::app) << stop.what() << "\n";
  }
  throw stop;
}

}  // namespace testsupport

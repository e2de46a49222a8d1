/*
 * Turns a failed check of the machine into an exception that ends the running test, noting the
 * reason in a file on the way.
 */
#include "support/MachineGuard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace testsupport {
namespace {

[[noreturn]] void Stop(const std::string& reason) {
  MachineNotTheTestsOwn stop(reason);
  const char* file = std::getenv(kMachineGuardFileVariable);
  // A test that failed before its guard stays a failure.
  if (file != nullptr && *file != '\0' && !::testing::Test::HasFailure()) {
    // Appending lets the reasons of several stopped tests stand one below the other; the stream is
    // a temporary, so the line is written out before the throw.
    std::ofstream(file, std::ios::binary | std::ios::app) << stop.what() << "\n";
  }
  throw stop;
}

}  // namespace

void RequireMachineOfItsOwn(const std::string& change) {
  if (!MachineIsTheTestsOwn()) Stop("needs a machine of its own: " + change);
}

void RequireWine(const std::string& why) {
  if (!RunsUnderWine()) Stop("needs Wine: " + why);
}

}  // namespace testsupport

// The header's version macros are what a host tests at compile time; the library's report
// and the shipped library file must say the same version.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/HostRun.h"
#include "tavrin/tavrin.h"

// Through the shipped library, as a host sees it: what TavrinGetLibVersion reports and what
// the library file carries (Tavrin.dll's version resource; the versioned name on Linux).
TEST(VersionMacros, AreWhatTheShippedLibraryReportsAndCarries) {
  testsupport::HostMachine machine;
  testsupport::HostRun run = machine.Run({"version", "release", "diagnose"});
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_FALSE(run.lines.empty());
  const std::string& call = run.lines[0];
  EXPECT_EQ(testsupport::Field(call, "call"), "TavrinGetLibVersion");
  EXPECT_EQ(testsupport::Field(call, "status"), "0");
  EXPECT_EQ(testsupport::Field(call, "major"), std::to_string(TAVRIN_VERSION_MAJOR));
  EXPECT_EQ(testsupport::Field(call, "minor"), std::to_string(TAVRIN_VERSION_MINOR));
  EXPECT_EQ(testsupport::Field(call, "micro"), std::to_string(TAVRIN_VERSION_MICRO));
  EXPECT_EQ(testsupport::Field(call, "build"), std::to_string(TAVRIN_VERSION_BUILD));
  EXPECT_THAT(run.lines, ::testing::Contains("version: " TAVRIN_VERSION_STRING));
}

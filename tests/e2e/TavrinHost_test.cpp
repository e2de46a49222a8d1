// tavrin-host as a user runs it: a real process that loads the shipped library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/HostRun.h"
#include "support/TestSupport.h"

namespace {

using testsupport::Field;
using testsupport::HostPath;
using testsupport::HostRun;

// The host runs with its own per-user folders, so that nothing it does reaches the
// profile of the user who runs the tests.
HostRun RunHost(const std::vector<std::string>& args) {
  testsupport::HostMachine machine;
  return machine.Run(args);
}

}  // namespace

TEST(TavrinHost, VersionReportsTenZeroZeroAndBuildOne) {
  HostRun run = RunHost({"version"});
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0], "call=TavrinGetLibVersion status=0 major=10 minor=0 micro=0 build=1");
}

TEST(TavrinHost, LifeCallsEveryExportInAHostsOrderInOneSession) {
  HostRun run = RunHost({"life", "version"});
  EXPECT_EQ(run.exitCode, 0);
  const char* calls[] = {"TavrinGetLibVersion", "TavrinIsUpdaterEnabled",
                         "TavrinGetLEIDList",   "TavrinLaunchKRONotifierOnQuitIfReqd",
                         "TavrinRelease",       "TavrinGetLibVersion"};
  ASSERT_EQ(run.lines.size(), std::size(calls));
  for (size_t i = 0; i < run.lines.size(); ++i) {
    SCOPED_TRACE(run.lines[i]);
    EXPECT_EQ(Field(run.lines[i], "call"), calls[i]);
    const std::string result = Field(run.lines[i], "result");
    if (i != 0 && i != 5) EXPECT_TRUE(result == "0" || result == "1");
    // Every export but the release hands a status back, whatever its worker did.
    if (i != 4) EXPECT_NE(Field(run.lines[i], "status"), "4294967295");
  }
  EXPECT_EQ(Field(run.lines[4], "result"), "1");
  EXPECT_EQ(run.lines[5], run.lines[0]);
  // The machine of the run has no admin file and an administrator: the updater is enabled.
  EXPECT_EQ(run.lines[1], "call=TavrinIsUpdaterEnabled result=1 status=0 enabled=1");
  // The scheduling always reports success; the launch at quit finds no missed check on a
  // machine whose daily check was just recorded, or under Wine no task to go by.
  for (size_t i : {2, 3}) {
    SCOPED_TRACE(run.lines[i]);
    EXPECT_EQ(Field(run.lines[i], "result"), "1");
    EXPECT_EQ(Field(run.lines[i], "status"), "0");
  }
}

TEST(TavrinHost, RefusesBadUsageAndUnloadableLibrariesWithClearExitCodes) {
  testsupport::TempFolder temp;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
  } cases[] = {
      {"no command", {}, 2},
      {"unknown command", {"version", "frobnicate"}, 2},
      {"--library without a path", {"version", "--library"}, 2},
      {"missing library", {"--library", HostPath(temp.File("missing-library")), "version"}, 3},
      // A program is no library with the five exports.
      {"not the library",
       {"--library", HostPath(testsupport::ProgramPath("tavrin_child_mutex")), "version"},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostRun run = RunHost(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_TRUE(run.lines.empty());
  }
}

TEST(TavrinHost, HelpDescribesEveryCommand) {
  HostRun run = RunHost({"--help"});
  EXPECT_EQ(run.exitCode, 0);
  std::string text;
  for (const std::string& line : run.lines) text += line + "\n";
  for (const char* command : {"version", "is-enabled", "ensure-tasks", "launch-on-quit", "release",
                              "life", "tasks", "diagnose", "--library"}) {
    EXPECT_NE(text.find(command), std::string::npos) << command;
  }
}

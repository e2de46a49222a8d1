// A call that a host makes on the same thread while the library waits or calls out (a window
// message dispatched meanwhile): at each such point, each export from inside each export. The
// host never aborts, each call returns what the header documents, and the process has one
// session, whose log begins once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/FileSystem.h"
#include "prefs/PrefsTestSupport.h"
#include "support/HostRun.h"
#include "support/NotifierRecord.h"
#include "support/TestSupport.h"
#include "support/WindowsMachine.h"

namespace {

const char* const kExports[] = {"version", "is-enabled", "ensure-tasks", "launch-on-quit",
                                "release"};

// What a call gives when nothing runs from inside it: the result ("-" for none) and status.
std::string Undisturbed(const std::string& call) { return call == "version" ? "-/0" : "1/0"; }

struct Point {
  const char* name;
  const char* point;                // the child's name of the point
  std::string prefs;                // the preference file's elements
  bool marker;                      // an uninstall marker whose token the file holds
  bool windowsXp;                   // Task Scheduler 1.0
  std::vector<std::string> outers;  // the calls that reach the point
  bool duringConstruction;  // the point is reached while the user preferences are being made
};

// Flags that make the first session start ask the scheduler whether the daily task is there.
const char kAddedNotNeeded[] =
    "<IsScheduledTaskNeeded>0</IsScheduledTaskNeeded>\n<IsScheduledTaskAdded>1</IsScheduledTaskAdded>\n";
const char kMissedCheck[] = "<LastDateCheck>2020-01-01T09:00:00</LastDateCheck>\n";
const char kToken[] = "<uninstallts>T1</uninstallts>\n";

const std::vector<std::string> kAllExports(std::begin(kExports), std::end(kExports));

std::vector<Point> Points() {
  return {
      {"the preference lock, while the user preferences are being made", "lock", kToken, true,
       false, kAllExports, true},
      {"the preference lock, once they are made", "lock", "", false, false, kAllExports, false},
      {"the Task Scheduler 1.0 listing of the session start", "listing", kAddedNotNeeded, false,
       true, kAllExports, false},
      {"the wait for a Task Scheduler 2.0 worker of the session start", "worker", kAddedNotNeeded,
       false, false, kAllExports, false},
      {"the notifier's start", "start", kMissedCheck, false, false, {"launch-on-quit"}, false},
  };
}

// What a call made there gives. While the user preferences are being made, what needs them
// fails with status 1; TavrinRelease from inside a call ends nothing and gives 0.
std::string NestedOutcome(const std::string& call, bool duringConstruction) {
  if (call == "release") return "0/0";
  if (duringConstruction && (call == "ensure-tasks" || call == "launch-on-quit")) return "0/1";
  return Undisturbed(call);
}

class NestedCallsTest : public ::testing::TestWithParam<int> {};

TEST_P(NestedCallsTest, EachExportFromInsideEachReturnsItsDocumentedResultInOneSession) {
  const Point point = Points()[static_cast<std::size_t>(GetParam())];
  SCOPED_TRACE(point.name);
#ifdef _WIN32
  std::unique_ptr<testsupport::ScopedWindowsXp> xp;
  if (point.windowsXp) {
    xp = std::make_unique<testsupport::ScopedWindowsXp>("tavrin_child_nested.exe");
    ASSERT_TRUE(xp->Set());
  }
#endif
  for (const std::string& outer : point.outers) {
    for (const char* nested : kExports) {
      SCOPED_TRACE(outer + " with " + nested + " inside");
      testsupport::HostMachine machine;
      machine.Set("TAVRIN_USER_NAME", "alice");
      machine.Set("TAVRIN_LOGON_DOMAIN", "CORP");
      if (point.windowsXp) machine.Set("TAVRIN_OS_VERSION", "5.1.2600");
      machine.Set(testsupport::kNotifierRecordVariable, machine.Root() + "\\notifier-record");
      ASSERT_TRUE(testsupport::InstallRecordingNotifier(machine.Notifier()));
      ASSERT_TRUE(CreateDirectoryRecursive(machine.DataFolder()));
      testsupport::WriteFileBytes(machine.PrefsFile(), std::string(prefstest::kDeclaration) +
                                                           "<Preferences>\n" + point.prefs +
                                                           "</Preferences>\n");
      if (point.marker) {
        ASSERT_TRUE(CreateDirectoryRecursive(machine.InventoryFolder()));
        testsupport::WriteFileBytes(JoinPath(machine.InventoryFolder(), "uninstallts"), "T1");
      }
      const std::string out = machine.Root() + "\\outcome";
      testsupport::ChildProcess host(testsupport::ProgramPath("tavrin_child_nested"),
                                     {point.point, outer, nested, out});
      ASSERT_TRUE(host.Started());
      int exitCode = -1;
      ASSERT_TRUE(host.WaitFor(60000, exitCode)) << "the host hangs";
      ASSERT_EQ(exitCode, 0) << "the host ended abnormally";
      EXPECT_EQ(testsupport::ReadFileBytes(out),
                "outer=" + Undisturbed(outer) +
                    " nested=" + NestedOutcome(nested, point.duringConstruction));

      std::vector<testsupport::LogEntry> log;
      ASSERT_TRUE(testsupport::DecodeUpdaterLog(
          testsupport::ReadFileBytes(machine.NotificationLog()), log));
      int begins = 0;
      for (const testsupport::LogEntry& entry : log) {
        if (entry.message == ">>> Novra Updater Log Begin >>>") ++begins;
      }
      EXPECT_EQ(begins, 1) << "one session";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AtEachPoint, NestedCallsTest, ::testing::Range(0, 5));

}  // namespace

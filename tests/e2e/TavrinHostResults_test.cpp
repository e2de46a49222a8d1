// The results and statuses of the three worker exports, as tavrin.h tells them: one host's
// life per machine, each call's printed result and status checked against the header's
// words. A result of 1 from the scheduling and from the launch at quit tells only that the
// call ran to its end; whether a task was added or the notifier started is in the log.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"
#include "prefs/AdminPrefsTestSupport.h"
#include "prefs/PrefsTestSupport.h"
#include "support/HostRun.h"

namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

struct Row {
  const char* name;
  Vars machine;               // stand-in variables (natively only)
  const char* adminElements;  // null: no admin file
  const char* lastDateCheck;  // null: the user's file holds none
  std::vector<std::string> printed;
};

std::vector<std::string> Life(const char* enabled, const char* scheduled, const char* launched) {
  return {std::string("call=TavrinIsUpdaterEnabled ") + enabled,
          std::string("call=TavrinGetLEIDList ") + scheduled,
          std::string("call=TavrinLaunchKRONotifierOnQuitIfReqd ") + launched,
          "call=TavrinRelease result=1"};
}

const char kPathLine[] = "Tavrin : KRO Update Notifier executable path is  = ";

void RunRow(const Row& row) {
  SCOPED_TRACE(row.name);
  testsupport::HostMachine machine;
  for (const auto& [name, value] : row.machine) machine.Set(name, value);
  if (row.adminElements != nullptr) {
    ASSERT_TRUE(CreateDirectoryRecursive(machine.InventoryFolder()));
    testsupport::WriteFileBytes(machine.InventoryFolder() + "\\NovraUpdaterAdminPrefs.dat",
                                adminprefstest::AdminFileText(row.adminElements));
  }
  if (row.lastDateCheck != nullptr) {
    ASSERT_TRUE(CreateDirectoryRecursive(machine.DataFolder()));
    testsupport::WriteFileBytes(machine.PrefsFile(), std::string(prefstest::kDeclaration) +
                                                         "<Preferences>\n" + "<LastDateCheck>" +
                                                         row.lastDateCheck +
                                                         "</LastDateCheck>\n</Preferences>\n");
  }
  testsupport::HostRun run =
      machine.Run({"is-enabled", "ensure-tasks", "launch-on-quit", "release"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.lines, row.printed);

  // The launch's path line, then the end banner, tell that the library went to start the
  // notifier; it is there only after a missed check, and the notifier of these machines is
  // not installed, so nothing started although the launch returned 1.
  std::vector<testsupport::LogEntry> log;
  ASSERT_TRUE(
      testsupport::DecodeUpdaterLog(testsupport::ReadFileBytes(machine.NotificationLog()), log));
  bool pathLine = false;
  for (const testsupport::LogEntry& entry : log) {
    pathLine = pathLine || entry.message == kPathLine + machine.Notifier();
  }
  const bool launched =
      row.lastDateCheck != nullptr && row.adminElements == nullptr && row.machine.empty();
  EXPECT_EQ(pathLine, launched);
  EXPECT_FALSE(PathExists(machine.Notifier()));
}

// Rows that hold on every machine the suites run on: the stand-in's defaults, and under Wine
// an administrator on Windows 7 whose Task Scheduler stops the scheduling early.
const Row kRows[] = {
    {"enabled, a first life",
     {},
     nullptr,
     nullptr,
     Life("result=1 status=0 enabled=1", "result=1 status=0", "result=1 status=0")},
    {"enabled, the check missed, the notifier not installed",
     {},
     nullptr,
     "2001-01-01T08:00:00",
     Life("result=1 status=0 enabled=1", "result=1 status=0", "result=1 status=0")},
    {"suppressed",
     {},
     "<Suppressed>1</Suppressed>\n",
     "2001-01-01T08:00:00",
     Life("result=1 status=27 enabled=0", "result=1 status=27", "result=1 status=27")},
    {"an admin file whose Suppressed cannot be read",
     {},
     "<Suppressed>true</Suppressed>\n",
     "2001-01-01T08:00:00",
     Life("result=0 status=1 enabled=1", "result=1 status=1", "result=1 status=1")},
};

}  // namespace

TEST(TavrinHostResults, EachExportGivesTheResultAndStatusTheHeaderTells) {
  for (const Row& row : kRows) RunRow(row);
}

#ifndef _WIN32
// The UAC rule, with a machine the stand-in plays: 28 from each worker export, and the
// decision's result 0; an EnableLUA that cannot be read counts as UAC off.
TEST(TavrinHostResults, ANonAdministratorWithUacOffGets28FromEveryWorker) {
  const Vars nonAdmin7 = {{"TAVRIN_OS_VERSION", "6.1.7601"}, {"TAVRIN_USER_IS_ADMIN", "0"}};
  for (const char* lua : {"0", "missing", "unreadable"}) {
    Vars machine = nonAdmin7;
    machine.emplace_back("TAVRIN_ENABLE_LUA", lua);
    RunRow({lua, machine, nullptr, "2001-01-01T08:00:00",
            Life("result=0 status=28 enabled=0", "result=1 status=28", "result=1 status=28")});
  }
}
#endif

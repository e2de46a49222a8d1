// The notifier launch at quit: when it starts the notifier, with which command line, what it
// removes first, and the log that ends just before the start.
#include "notifier/NotifierLaunch.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "scheduler/ScheduledChecksTestSupport.h"
#include "scheduler/UpdaterTasks.h"
#include "tavrin/tavrin.h"

namespace {

using checkstest::LogEntry;

const LogEntry kEntry{"DEBUG",
                      "Tavrin : Stepped into << TavrinLaunchKRONotifierOnQuitIfReqd >> call."};
const LogEntry kEnablementFailed{"INFO", "Tavrin Error: TavrinIsUpdaterEnabled Call failed."};
const LogEntry kDisabled{"DEBUG", "Tavrin : Updater is disabled."};
const LogEntry kNoPath{"INFO",
                       "Tavrin Error: Unable to get the KRO Update Notifier executable path."};
const LogEntry kEndBanner{"INFO", "<<< Novra Updater Log End <<<\n\n"};
// The call's closing line, with its bool result as 1 or 0. A launch has no such line, because the
// log has ended by then.
LogEntry Returned(int result) {
  return {"DEBUG",
          "Tavrin : Returning from << TavrinLaunchKRONotifierOnQuitIfReqd >> call with return "
          "value -  = " +
              std::to_string(result)};
}

// Seen from kNow, 10:10 on 8 March, the first check is seven days and 70 minutes old and the
// second only 70 minutes. The tests expect the first to count as missed and the second not.
const char kMissedCheck[] = "<LastDateCheck>2024-03-01T09:00:00</LastDateCheck>\n";
const char kTodaysCheck[] = "<LastDateCheck>2024-03-08T09:00:00</LastDateCheck>\n";
const char kNow[] = "2024-03-08T10:10:00";

// The defaults describe a call that starts nothing and still succeeds, so a row names only what
// differs. launched means that a start was attempted, not that it worked: the row with startError
// 2 sets it too.
struct Row {
  const char* name;
  std::string prefs;
  bool fallbackPresent = false;
  bool suppressed = false;
  bool nonAdminUacOff = false;
  bool noCommonFiles = false;
  uint32_t startError = 0;
  bool launched = false;
  bool result = true;
  uint32_t status = TAVRIN_STATUS_OK;
  std::vector<LogEntry> log;  // the launch's own lines; the path line stands for the launch
};

class NotifierLaunchTest : public checkstest::ScheduledChecksTest {
 protected:
  std::string Notifier() const {
    return machine.CommonFiles() + "\\Novra\\HASK\\Qirel\\TBX\\KRO Updates Notifier.exe";
  }
  LogEntry PathLine() const {
    return {"INFO", "Tavrin : KRO Update Notifier executable path is  = " + Notifier()};
  }
  // The lines of the launch and the end banner, without those of the decision and workers.
  std::vector<LogEntry> LaunchLines() const {
    std::vector<LogEntry> lines;
    for (const LogEntry& entry : Logged()) {
      const std::string& m = entry.message;
      // Skipped before the prefix test below, which could otherwise let these lines in.
      // kEnablementFailed names the same call but without the angle brackets, so it is kept.
      if (m.find("<< TavrinIsUpdaterEnabled >>") != std::string::npos) continue;
      // rfind with position 0 tests for a prefix. The "App " and "CreateProcess" lines are kept
      // although no row expects them, so that a start logged after all makes the comparison fail.
      if (m.rfind("Tavrin : ", 0) == 0 || m.rfind("Tavrin Error", 0) == 0 ||
          m.rfind("<<<", 0) == 0 || m.rfind("App ", 0) == 0 || m.rfind("CreateProcess", 0) == 0) {
        lines.push_back(entry);
      }
    }
    return lines;
  }
};

}  // namespace

TEST_F(NotifierLaunchTest, EachCaseLaunchesOrNotAsItShould) {
  const std::vector<LogEntry> launchedLog = {kEntry, PathLine(), kEndBanner};
  const std::vector<LogEntry> notLaunchedLog = {kEntry, Returned(1)};
  // Having nothing to launch is not a failure: the suppressed and non-administrator rows return
  // true as well, and only their status tells them apart. The one row that returns false is the
  // one where the notifier's path cannot be found.
  const Row rows[] = {
      {.name = "missed, fallback present: removed, then launched",
       .prefs = kMissedCheck,
       .fallbackPresent = true,
       .launched = true,
       .log = launchedLog},
      {.name = "missed, fallback absent: launched",
       .prefs = kMissedCheck,
       .launched = true,
       .log = launchedLog},
      {.name = "missed, LastDateCheck empty: no launch",
       .prefs = "<LastDateCheck></LastDateCheck>\n",
       .log = notLaunchedLog},
      {.name = "no LastDateCheck at all: no launch", .prefs = "", .log = notLaunchedLog},
      {.name = "not missed: no launch", .prefs = kTodaysCheck, .log = notLaunchedLog},
      {.name = "suppressed: no launch",
       .prefs = kMissedCheck,
       .fallbackPresent = true,
       .suppressed = true,
       .status = TAVRIN_STATUS_SUPPRESSED,
       .log = {kEntry, kDisabled, Returned(1)}},
      {.name = "non-administrator on Windows 7 with UAC off: no launch",
       .prefs = kMissedCheck,
       .fallbackPresent = true,
       .nonAdminUacOff = true,
       .status = TAVRIN_STATUS_NOT_ADMIN_UAC_OFF,
       .log = {kEntry, kEnablementFailed, Returned(1)}},
      {.name = "no common program files: no path",
       .prefs = kMissedCheck,
       .noCommonFiles = true,
       .result = false,
       .log = {kEntry, kNoPath, Returned(0)}},
      {.name = "the notifier cannot start: unseen, still true",
       .prefs = kMissedCheck,
       .startError = 2,
       .launched = true,
       .log = launchedLog},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const bool launches = row.launched;

    // Each row reads the whole log back, so it must not find the lines of the row before.
    RemoveFile(machine.NotificationLog());
    WritePrefs(row.prefs);
    SetClock(kNow);
    BeginLog();
    checkstest::FakeWorld world(/*vista=*/true);
    world.facts.suppressed = row.suppressed;
    if (row.nonAdminUacOff) {
      world.facts.userIsAdmin = false;
      world.facts.uacEnabled = false;
    }
    world.startError = row.startError;
    if (row.fallbackPresent) world.AddTask("NovraKROUpdater-1.0 Fallback", /*vista=*/true);
    // Holds the folder override until the end of this pass, so that the next row gets the
    // machine's own common files folder back.
    std::unique_ptr<testsupport::ScopedKnownFolder> noCommonFiles;
    // Asked for before the override below, while the common files folder is still the machine's
    // own, so that the row varies only what the launch itself finds.
    world.Prefs();
    if (row.noCommonFiles) {
      noCommonFiles = std::make_unique<testsupport::ScopedKnownFolder>(
          KnownFolder::CommonFilesX86, machine.Root() + "\\missing");
    }

    uint32_t status = 0;
    EXPECT_EQ(LaunchNotifierOnQuitIfRequired(world, &status), row.result);
    EXPECT_EQ(status, row.status);
    // The command line is the quoted path with no arguments. The fake records a start even when it
    // is told to fail it.
    EXPECT_EQ(world.started, launches ? std::vector<std::string>{"\"" + Notifier() + "\""}
                                      : std::vector<std::string>{});
    // The fallback task goes only when the notifier is about to start.
    std::vector<std::string> removed;
    // Only deletions are compared, as the decision may ask the scheduler other things. The
    // suppressed row has a fallback task too, but launches nothing, so its list must stay empty;
    // the first row expects exactly one deletion, under the task name with "-CORP-alice" added.
    for (const std::string& call : world.tasks->Calls()) {
      if (call.rfind("DeleteTask(", 0) == 0) removed.push_back(call);
    }
    EXPECT_EQ(removed,
              launches && row.fallbackPresent
                  ? std::vector<std::string>{"DeleteTask(NovraKROUpdater-1.0 Fallback-CORP-alice)"}
                  : std::vector<std::string>{});
    EXPECT_EQ(LaunchLines(), row.log);
    if (launches) {
      // Nothing after the end banner, not even the start's failure.
      std::vector<LogEntry> all = Logged();
      ASSERT_GE(all.size(), 2u);
      EXPECT_EQ(all[all.size() - 2], PathLine());
      EXPECT_EQ(all.back(), kEndBanner);
    }
    // Rows without a launch still have their log open here; it has to end before the next pass
    // removes the file and begins a new one.
    UpdaterLog::End();
  }
}

TEST_F(NotifierLaunchTest, AfterTheLaunchTheSessionWritesNothingMore) {
  WritePrefs(kMissedCheck);
  SetClock(kNow);
  BeginLog();
  checkstest::FakeWorld world(/*vista=*/true);
  uint32_t status = 0;
  ASSERT_TRUE(LaunchNotifierOnQuitIfRequired(world, &status));
  ASSERT_EQ(world.started.size(), 1u);
  // The file as the launch left it, end banner included. Comparing bytes later also catches a
  // second end banner.
  const std::string ended = testsupport::ReadFileBytes(machine.NotificationLog());

  // A later export of the session, and the release's end of the log.
  EXPECT_TRUE(EnsureUpdaterTasks(world, &status));
  LaunchNotifierOnQuitIfRequired(world, &status);
  UpdaterLog::End();
  EXPECT_EQ(testsupport::ReadFileBytes(machine.NotificationLog()), ended);
  // The second call really did launch again, so the unchanged file shows that its lines were
  // dropped, not that it did nothing.
  EXPECT_EQ(world.started.size(), 2u);
}

// Without a data folder the user preferences cannot be made, and both workers need them
// before they ask the Task Scheduler anything: the call ends at once (the export gives 0 with
// status 1), with no scheduler operation begun, no task touched and nothing started.
TEST_F(NotifierLaunchTest, WithoutADataFolderTheWorkersAskNoSchedulerAndStartNothing) {
  // A file stands where a parent folder is needed, so neither the local data folder nor the
  // temporary folder below it can be created.
  const std::string blocker = machine.Root() + "\\blocker";
  testsupport::WriteFileBytes(blocker, "a file where the folders would go");
  testsupport::ScopedKnownFolder local(KnownFolder::LocalAppData, blocker + "\\local");
  testsupport::ScopedKnownFolder temp(KnownFolder::Temp, blocker + "\\tmp");
  // Both workers share one signature, so each can be run on both kinds of system, which makes four
  // combinations. The names serve only the trace.
  const struct {
    const char* name;
    bool (*worker)(UpdaterWorld&, uint32_t*);
  } workers[] = {{"TavrinGetLEIDList", &EnsureUpdaterTasks},
                 {"TavrinLaunchKRONotifierOnQuitIfReqd", &LaunchNotifierOnQuitIfRequired}};
  for (const auto& w : workers) {
    for (bool vista : {true, false}) {
      SCOPED_TRACE(std::string(w.name) + (vista ? " on Vista" : " on XP"));
      checkstest::FakeWorld world(vista);
      // A pending fallback task, which a launch would remove.
      world.AddTask("NovraKROUpdater-1.0 Fallback", vista);
      uint32_t status = 0;
      // The failure arrives as an exception and not as a return value, so a normal return is
      // itself reported as an error.
      try {
        w.worker(world, &status);
        ADD_FAILURE() << "returned without preferences";
      } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Unable to create file!");
      }
      // The task added above is part of the fake's setup and does not count as a call, so even a
      // mere query by the worker would show here.
      EXPECT_EQ(world.tasks->Calls(), std::vector<std::string>{});
      EXPECT_EQ(world.started, std::vector<std::string>{});
    }
  }
  EXPECT_EQ(testsupport::ReadFileBytes(blocker), "a file where the folders would go");
}

// What LaunchApplication logs while a log is open: the quoted command line, and a failure's
// code as a signed number.
TEST_F(NotifierLaunchTest, LaunchApplicationQuotesThePathAndLogsAFailureSigned) {
  BeginLog();
  checkstest::FakeWorld world(/*vista=*/true);
  const std::string path = "C:\\Program Files (x86)\\Common Files\\KRO Updates Notifier.exe";
  EXPECT_TRUE(LaunchApplication(world, path));
  // As a signed 32-bit number this is 0x80070005 - 0x100000000 = 2147942405 - 4294967296 =
  // -2147024891, the value expected in the log.
  world.startError = 0x80070005;
  EXPECT_FALSE(LaunchApplication(world, path));
  EXPECT_EQ(world.started, std::vector<std::string>(2, "\"" + path + "\""));
  const LogEntry launched{"INFO", "App launched is (UTF8)=> = \"" + path + "\""};
  // The launch line appears for the failed start as well, ahead of the error line, so it records
  // the attempt and not a success.
  EXPECT_EQ(
      Logged(),
      (std::vector<LogEntry>{
          launched, launched, {"INFO", "CreateProcess failed with error code=>-2147024891"}}));
}

// The scheduled checks end to end: tavrin-host loads the shipped library on a machine of its
// own, with the recording notifier installed where the updater keeps it, and each life is
// judged by what a user sees: the printed calls, the tasks, the preference file, the log and
// what the notifier recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "prefs/PrefsTestSupport.h"
#include "support/HostRun.h"
#include "support/NotifierRecord.h"
#include "support/WindowsMachine.h"

namespace {

using testsupport::Field;
using testsupport::HostRun;
using testsupport::LogEntry;

const char kLife[] = "life";

// A machine with the recording notifier at the notifier's path.
class ScheduledChecksMachine : public testsupport::HostMachine {
 public:
  ScheduledChecksMachine() {
    Set("TAVRIN_USER_NAME", "alice");
    Set("TAVRIN_LOGON_DOMAIN", "CORP");
    Set(testsupport::kNotifierRecordVariable, Record());
    EXPECT_TRUE(testsupport::InstallRecordingNotifier(Notifier()));
  }
  std::string Record() const { return Root() + "\\notifier-record.txt"; }

  // A life at the given local time of the stand-in.
  HostRun LifeAt(const std::string& moment, const std::vector<std::string>& commands) {
    Set("TAVRIN_LOCAL_TIME", moment);
    return Run(commands);
  }
  std::vector<LogEntry> Log() const {
    std::vector<LogEntry> entries;
    EXPECT_TRUE(
        testsupport::DecodeUpdaterLog(testsupport::ReadFileBytes(NotificationLog()), entries));
    return entries;
  }
  // The entries from the last begin banner on: the log of the last session.
  std::vector<LogEntry> LastSession() const {
    std::vector<LogEntry> entries = Log();
    for (std::size_t i = entries.size(); i-- > 0;) {
      if (entries[i].message == ">>> Novra Updater Log Begin >>>") {
        return std::vector<LogEntry>(entries.begin() + static_cast<std::ptrdiff_t>(i),
                                     entries.end());
      }
    }
    return entries;
  }
  std::string Prefs() const { return testsupport::ReadFileBytes(PrefsFile()); }
};

std::vector<std::string> Printed(const char* statusAndEnabled, const char* status) {
  return {"call=TavrinGetLibVersion status=0 major=10 minor=0 micro=0 build=1",
          std::string("call=TavrinIsUpdaterEnabled ") + statusAndEnabled,
          std::string("call=TavrinGetLEIDList result=1 status=") + status,
          std::string("call=TavrinLaunchKRONotifierOnQuitIfReqd result=1 status=") + status,
          "call=TavrinRelease result=1"};
}

std::vector<LogEntry> SessionStart(const testsupport::HostMachine& machine) {
  return {{"INFO", ">>> Novra Updater Log Begin >>>"},
          {"INFO", "Application Version: 10.0.0.1"},
          {"INFO", "cmdline option: -logFile = " + machine.NotificationLog()},
          {"INFO", "cmdline option: -logLevel = 2"},
          {"INFO", "Tavrin : Stepped into << TavrinGetLibVersion >> call."},
          {"INFO", "Tavrin : Successfully returning from << TavrinGetLibVersion >> call."}};
}

std::vector<LogEntry> With(std::vector<LogEntry> lines, const std::vector<LogEntry>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

const LogEntry kLeidEntry{"INFO", "Tavrin : Stepped into << TavrinGetLEIDList >> call."};
const LogEntry kLeidClosing{"INFO",
                            "Tavrin : Successfully returning from << TavrinGetLEIDList >> call."};
const LogEntry kEndBanner{"INFO", "<<< Novra Updater Log End <<<\n\n"};

}  // namespace

#ifndef _WIN32

namespace {

const char kFirstMoment[] = "2026-03-06T10:15:42";

// The first life of a clean machine: the daily task from today at 02:00, recorded.
void FirstLife(ScheduledChecksMachine& machine) {
  HostRun run = machine.LifeAt(kFirstMoment, {kLife, "tasks"});
  EXPECT_EQ(run.exitCode, 0);
  std::vector<std::string> expected = Printed("result=1 status=0 enabled=1", "0");
  expected.push_back("task=\"NovraKROUpdater-1.0-CORP-alice\" present=1 program=\"" +
                     machine.StartupAgent() +
                     "\" arguments=\"-mode=scheduled \" trigger=\"daily from "
                     "2026-03-06T02:00:00 every 1 day(s)\" next=\"2026-03-07T02:00:00\"");
  expected.push_back("task=\"NovraKROUpdater-1.0 Fallback-CORP-alice\" present=0 code=62");
  EXPECT_EQ(run.lines, expected);
}

}  // namespace

TEST(ScheduledChecks, FirstLifeAddsTheDailyTaskAndRecordsIt) {
  ScheduledChecksMachine machine;
  FirstLife(machine);
  EXPECT_EQ(machine.Prefs(),
            std::string(prefstest::kDeclaration) + "<Preferences>\n<NotificationLogFile>" +
                machine.NotificationLog() +
                "</NotificationLogFile>\n<LogLevel>2</LogLevel>\n"
                "<LastDateCheck>2026-03-06T10:15:42</LastDateCheck>\n"
                "<IsScheduledTaskAdded>1</IsScheduledTaskAdded>\n"
                "<IsScheduledTaskNeeded>0</IsScheduledTaskNeeded>\n</Preferences>\n");
  EXPECT_EQ(
      machine.Log(),
      With(SessionStart(machine),
           {kLeidEntry,
            {"INFO",
             "Tavrin : Updater task is not present. Creating new task for daily scheduled "
             "checks"},
            {"INFO", "Tavrin : Stepped into << AddUpdaterSchedulerTask >> call."},
            {"INFO", "Tavrin : Adding scheduled task for qzupdater."},
            {"INFO", "add  task thread returns  true."},
            {"INFO", "Tavrin : Successfully returning from  << AddUpdaterSchedulerTask >> call."},
            kLeidClosing,
            kEndBanner}));
  // The check was made just now: the notifier is not started.
  EXPECT_FALSE(PathExists(machine.Record()));
}

TEST(ScheduledChecks, TwoDaysLaterTheFallbackIsAddedThenReplacedByTheNotifierAtQuit) {
  ScheduledChecksMachine machine;
  FirstLife(machine);
  const std::string prefsBefore = machine.Prefs();

  // 10:00: the daily task next runs at 02:00 tomorrow, more than 30 minutes away.
  HostRun run =
      machine.LifeAt("2026-03-08T10:00:00", {"version", "is-enabled", "ensure-tasks", "tasks",
                                             "launch-on-quit", "tasks", "ensure-tasks", "release"});
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_EQ(run.lines.size(), 10u);
  EXPECT_EQ(run.lines[4], "task=\"NovraKROUpdater-1.0 Fallback-CORP-alice\" present=1 program=\"" +
                              machine.Notifier() +
                              "\" arguments=\"-mode=scheduled \" trigger=\"once from "
                              "2026-03-08T10:30:00\" next=\"2026-03-08T10:30:00\"");
  EXPECT_EQ(run.lines[5], "call=TavrinLaunchKRONotifierOnQuitIfReqd result=1 status=0");
  EXPECT_EQ(Field(run.lines[6], "present"), "1");  // the daily task stays
  EXPECT_EQ(run.lines[7], "task=\"NovraKROUpdater-1.0 Fallback-CORP-alice\" present=0 code=62");

  // The notifier got its quoted path as its one argument.
  EXPECT_EQ(testsupport::WaitForRecord(machine.Record()),
            std::vector<std::string>{"\"" + machine.Notifier() + "\""});
  EXPECT_EQ(machine.Prefs(), prefsBefore);

  // The session's log ends with the path line and the end banner: the second ensure-tasks
  // and the release write nothing.
  EXPECT_EQ(
      machine.LastSession(),
      With(SessionStart(machine),
           {kLeidEntry,
            {"INFO", "Tavrin : Automatic updater scheduled check was missed."},
            {"INFO", "Tavrin : Fallback task is not present"},
            {"INFO",
             "Tavrin : No other task scheduled. Adding fall back task to run updater after "
             "30 minutes"},
            {"INFO", "Tavrin : Stepped into << AddOneTimeUpdaterSchedulerTask >> call."},
            {"INFO", "Tavrin : Adding one time scheduled task for qzupdater."},
            {"INFO", "add  task thread returns  true."},
            {"INFO",
             "Tavrin : Successfully returning from  << AddOneTimeUpdaterSchedulerTask >> "
             "call."},
            {"INFO", "Tavrin : Successfully added fall back task to run updater after 30 minutes"},
            kLeidClosing,
            {"INFO", "remove current  task thread returns  true."},
            {"INFO", "Tavrin : KRO Update Notifier executable path is  = " + machine.Notifier()},
            kEndBanner}));
}

TEST(ScheduledChecks, AtQuarterToMidnightTheFallbackIsForQuarterPastOnTheNextDay) {
  ScheduledChecksMachine machine;
  FirstLife(machine);
  HostRun run = machine.LifeAt("2026-03-31T23:45:10", {"ensure-tasks", "tasks"});
  ASSERT_EQ(run.lines.size(), 3u);
  EXPECT_NE(run.lines[2].find("trigger=\"once from 2026-04-01T00:15:00\""), std::string::npos)
      << run.lines[2];
}

TEST(ScheduledChecks, ADailyTaskTheUserRemovedIsNotAddedAgainAndNoCheckIsMissed) {
  ScheduledChecksMachine machine;
  FirstLife(machine);
  // The user deletes the task, from a process of their own.
  testsupport::ChildProcess remove(testsupport::ProgramPath("tavrin_child_sched"),
                                   {"remove", "NovraKROUpdater-1.0"});
  ASSERT_EQ(remove.Wait(), 100);

  HostRun run = machine.LifeAt("2026-03-08T10:00:00", {kLife, "tasks"});
  std::vector<std::string> expected = Printed("result=1 status=0 enabled=1", "0");
  expected.push_back("task=\"NovraKROUpdater-1.0-CORP-alice\" present=0 code=62");
  expected.push_back("task=\"NovraKROUpdater-1.0 Fallback-CORP-alice\" present=0 code=62");
  EXPECT_EQ(run.lines, expected);
  const std::string prefs = machine.Prefs();
  EXPECT_NE(prefs.find("<IsScheduledTaskAdded>0</IsScheduledTaskAdded>"), std::string::npos);
  EXPECT_NE(prefs.find("<IsScheduledTaskNeeded>0</IsScheduledTaskNeeded>"), std::string::npos);
  EXPECT_NE(prefs.find("<UpdaterPrefSchedCheckFreq>3</UpdaterPrefSchedCheckFreq>"),
            std::string::npos);
  EXPECT_EQ(machine.LastSession(),
            With(SessionStart(machine),
                 {kLeidEntry,
                  {"INFO",
                   "Tavrin : Updater task is not present. Creating new task for daily scheduled "
                   "checks"},
                  {"INFO", "Tavrin : Stepped into << AddUpdaterSchedulerTask >> call."},
                  {"INFO",
                   "Tavrin : Warning - The novra updater scheduled task has been manually deleted "
                   "by the user. Not adding it again."},
                  kLeidClosing,
                  kEndBanner}));
  EXPECT_FALSE(PathExists(machine.Record()));
}

TEST(ScheduledChecks, ASuppressedUpdaterGetsNoTaskAndNoLaunch) {
  ScheduledChecksMachine machine;
  ASSERT_TRUE(CreateDirectoryRecursive(machine.InventoryFolder()));
  testsupport::WriteFileBytes(machine.InventoryFolder() + "\\NovraUpdaterAdminPrefs.dat",
                              std::string(prefstest::kDeclaration) +
                                  "<Preferences>\n<Suppressed>1</Suppressed>\n</Preferences>\n");
  // A check long overdue, which would start the notifier if the updater were enabled.
  ASSERT_TRUE(CreateDirectoryRecursive(machine.DataFolder()));
  testsupport::WriteFileBytes(machine.PrefsFile(),
                              std::string(prefstest::kDeclaration) +
                                  "<Preferences>\n<LastDateCheck>2026-01-01T00:00:00"
                                  "</LastDateCheck>\n</Preferences>\n");
  HostRun run = machine.LifeAt("2026-03-08T10:00:00", {kLife, "tasks"});
  std::vector<std::string> expected = Printed("result=1 status=27 enabled=0", "27");
  expected.push_back("task=\"NovraKROUpdater-1.0-CORP-alice\" present=0 code=62");
  expected.push_back("task=\"NovraKROUpdater-1.0 Fallback-CORP-alice\" present=0 code=62");
  EXPECT_EQ(run.lines, expected);
  EXPECT_FALSE(PathExists(machine.Record()));
  EXPECT_EQ(machine.Log(), With(SessionStart(machine), {kLeidEntry, kLeidClosing, kEndBanner}));
}

// Text after the date's year, month and day is no part of the date: a check made at 10:15
// is not missed at noon of the same day, so no fallback is added and no notifier started.
TEST(ScheduledChecks, ALastCheckWithMoreAfterItsDateIsNotMissedLaterThatDay) {
  ScheduledChecksMachine machine;
  HostRun first = machine.LifeAt("2024-03-06T10:15:42", {"ensure-tasks", "release"});
  ASSERT_EQ(first.exitCode, 0);
  const std::string recorded = "<LastDateCheck>2024-03-06T10:15:42</LastDateCheck>";
  std::string prefs = machine.Prefs();
  ASSERT_NE(prefs.find(recorded), std::string::npos) << prefs;
  prefs.replace(prefs.find(recorded), recorded.size(),
                "<LastDateCheck>2024-03-06 (x)T10:15:42</LastDateCheck>");
  testsupport::WriteFileBytes(machine.PrefsFile(), prefs);

  HostRun run = machine.LifeAt("2024-03-06T12:00:00", {kLife, "tasks"});
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_EQ(run.lines.size(), 7u);
  EXPECT_EQ(run.lines[2], "call=TavrinGetLEIDList result=1 status=0");
  EXPECT_EQ(Field(run.lines[5], "present"), "1");
  EXPECT_EQ(run.lines[6], "task=\"NovraKROUpdater-1.0 Fallback-CORP-alice\" present=0 code=62");
  EXPECT_EQ(machine.Prefs(), prefs);
  EXPECT_EQ(machine.LastSession(),
            With(SessionStart(machine), {kLeidEntry, kLeidClosing, kEndBanner}));
  EXPECT_FALSE(PathExists(machine.Record()));
}

#else

namespace {

// The user's preferences: a check long overdue, and threshold 3 so that every line is seen.
void WriteOverdueCheck(const testsupport::HostMachine& machine) {
  ASSERT_TRUE(CreateDirectoryRecursive(machine.DataFolder()));
  testsupport::WriteFileBytes(
      machine.PrefsFile(),
      std::string(prefstest::kDeclaration) + "<Preferences>\n<NotificationLogFile>" +
          machine.NotificationLog() +
          "</NotificationLogFile>\n<LogLevel>3</LogLevel>\n"
          "<LastDateCheck>2000-01-01T00:00:00</LastDateCheck>\n</Preferences>\n");
}

// The orchestration's and the launch's own lines.
std::vector<LogEntry> OwnLines(const std::vector<LogEntry>& log) {
  std::vector<LogEntry> lines;
  for (const LogEntry& entry : log) {
    const std::string& m = entry.message;
    if (m.find("<< TavrinIsUpdaterEnabled >>") != std::string::npos) continue;
    if (m.rfind("Tavrin : ", 0) == 0 || m.rfind("<<<", 0) == 0) lines.push_back(entry);
  }
  return lines;
}

const LogEntry kLeidEntry3{"INFO", "Tavrin : Stepped into << TavrinGetLEIDList >> call."};
const LogEntry kEnabled{"DEBUG", "Tavrin : Updater is enabled."};

}  // namespace

// Under Wine the notifier really starts, with its quoted path as the whole command line.
TEST(ScheduledChecks, AtQuitTheNotifierStartsWithItsQuotedPathAsCommandLine) {
  ScheduledChecksMachine machine;
  WriteOverdueCheck(machine);
  HostRun run = machine.Run({"launch-on-quit", "ensure-tasks", "release"});
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_EQ(run.lines.size(), 3u);
  EXPECT_EQ(run.lines[0], "call=TavrinLaunchKRONotifierOnQuitIfReqd result=1 status=0");
  EXPECT_EQ(testsupport::WaitForRecord(machine.Record()),
            std::vector<std::string>{"\"" + machine.Notifier() + "\""});
  // The path line and the end banner close the log; the later calls add nothing.
  std::vector<LogEntry> log = machine.Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2],
            (LogEntry{"INFO",
                      "Tavrin : KRO Update Notifier executable path is  = " + machine.Notifier()}));
  EXPECT_EQ(log.back(), kEndBanner);
}

// Wine's Task Scheduler 2.0 cannot list a folder's tasks, so the presence query fails and
// the call stops there, as a failed query must.
TEST(ScheduledChecks, OnWindows7WinesSchedulerCannotAnswerThePresenceQuery) {
  ScheduledChecksMachine machine;
  WriteOverdueCheck(machine);
  HostRun run = machine.Run({"ensure-tasks", "release"});
  EXPECT_EQ(run.lines, (std::vector<std::string>{"call=TavrinGetLEIDList result=1 status=0",
                                                 "call=TavrinRelease result=1"}));
  EXPECT_EQ(OwnLines(machine.Log()),
            (std::vector<LogEntry>{kLeidEntry3,
                                   kEnabled,
                                   {"INFO", "Tavrin : Error in detecting the task. Quitting.."},
                                   kEndBanner}));
}

// Wine's Task Scheduler 1.0 answers the presence query but refuses the task's name, which
// holds a full stop: the add fails and nothing is recorded.
TEST(ScheduledChecks, OnWindowsXpWinesSchedulerRefusesTheTaskName) {
  testsupport::ScopedWindowsXp xp("tavrin-host.exe");
  ASSERT_TRUE(xp.Set());
  ScheduledChecksMachine machine;
  WriteOverdueCheck(machine);
  HostRun run = machine.Run({"ensure-tasks", "release"});
  EXPECT_EQ(run.lines, (std::vector<std::string>{"call=TavrinGetLEIDList result=1 status=0",
                                                 "call=TavrinRelease result=1"}));
  EXPECT_EQ(
      OwnLines(machine.Log()),
      (std::vector<LogEntry>{
          kLeidEntry3,
          kEnabled,
          {"INFO",
           "Tavrin : Updater task is not present. Creating new task for daily scheduled checks"},
          {"INFO", "Tavrin : Stepped into << AddUpdaterSchedulerTask >> call."},
          {"INFO", "Tavrin : Adding scheduled task for qzupdater."},
          {"DEBUG", "Tavrin : Failed to add new task for daily scheduled checks"},
          kLeidClosing,
          kEndBanner}));
  EXPECT_EQ(machine.Prefs().find("IsScheduledTaskAdded"), std::string::npos);
}

#endif

// A scheduler that does not answer is no sign of the user: after a recorded add the flags
// and the check frequency stay as they are, and a missed check still starts the notifier at
// quit. Natively the stand-in's task folder is a plain file; under Wine its own Task
// Scheduler 2.0 cannot list its tasks.
TEST(ScheduledChecks, AnUnansweringSchedulerKeepsARecordedAddAndTheNotifierStartsAtQuit) {
  ScheduledChecksMachine machine;
  const std::string blocker = machine.Root() + "\\not-a-folder";
  testsupport::WriteFileBytes(blocker, "a file where the task folder would be");
  machine.Set("TAVRIN_TASK_FOLDER", testsupport::HostPath(blocker));
  ASSERT_TRUE(CreateDirectoryRecursive(machine.DataFolder()));
  const std::string prefs = std::string(prefstest::kDeclaration) +
                            "<Preferences>\n<NotificationLogFile>" + machine.NotificationLog() +
                            "</NotificationLogFile>\n<LogLevel>3</LogLevel>\n"
                            "<LastDateCheck>2000-01-01T00:00:00</LastDateCheck>\n"
                            "<IsScheduledTaskAdded>1</IsScheduledTaskAdded>\n"
                            "<IsScheduledTaskNeeded>0</IsScheduledTaskNeeded>\n</Preferences>\n";
  testsupport::WriteFileBytes(machine.PrefsFile(), prefs);

  HostRun run =
      machine.LifeAt("2026-03-08T10:00:00", {"ensure-tasks", "launch-on-quit", "release"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.lines,
            (std::vector<std::string>{"call=TavrinGetLEIDList result=1 status=0",
                                      "call=TavrinLaunchKRONotifierOnQuitIfReqd result=1 status=0",
                                      "call=TavrinRelease result=1"}));
  EXPECT_EQ(testsupport::WaitForRecord(machine.Record()),
            std::vector<std::string>{"\"" + machine.Notifier() + "\""});
  EXPECT_EQ(machine.Prefs(), prefs);
  std::vector<LogEntry> log = machine.Log();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      LogEntry{"INFO", "Tavrin : Error in detecting the task. Quitting.."}),
            log.end());
}

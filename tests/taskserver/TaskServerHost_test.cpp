// A host's whole life under Wine with our scheduler server in place of Wine's: tavrin-host
// loads the shipped library, which adds, finds, asks about and removes its tasks through the
// real COM code, and each host process ends with none of the server's objects alive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/LocalClock.h"
#include "prefs/PrefsTestSupport.h"
#include "support/HostRun.h"
#include "support/NotifierRecord.h"
#include "taskserver/TaskServerTestSupport.h"

namespace {

using taskservertest::UserTaskName;
using testsupport::Field;
using testsupport::HostRun;

std::string TwoDigits(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

class ServerHostMachine : public testsupport::HostMachine {
 public:
  // The server's folder is made before the machine points the temporary folder elsewhere.
  explicit ServerHostMachine(const taskservertest::ScopedTaskServer& server) : server_(server) {
    Set(testsupport::kNotifierRecordVariable, Record());
    EXPECT_TRUE(testsupport::InstallRecordingNotifier(Notifier()));
  }
  std::string Programs() const { return CommonFiles() + "\\Novra\\HASK\\Qirel\\TBX"; }
  std::string Notifier() const { return Programs() + "\\KRO Updates Notifier.exe"; }
  std::string StartupAgent() const { return Programs() + "\\StartupAgent.exe"; }
  std::string Record() const { return Root() + "\\notifier-record.txt"; }

  // A host's run, after which the server must hold no object.
  HostRun Life(const std::vector<std::string>& commands) {
    RemoveFile(server_.CountsFile());
    HostRun run = Run(commands);
    std::pair<long, long> counts = server_.Counts();
    EXPECT_GT(counts.second, 0) << "the server was not used";
    EXPECT_EQ(counts.first, 0) << "server objects left alive";
    return run;
  }
  const taskservertest::ScopedTaskServer& Server() const { return server_; }

 private:
  const taskservertest::ScopedTaskServer& server_;
};

}  // namespace

// The real clock drives a host under Windows, so the daily time is put half a day away from
// it: the daily task is never due within the half hour, whatever the hour of the run.
TEST(TaskServerHost, FirstLifeAddsTheDailyTaskAMissedCheckTheFallbackAndTheQuitTheNotifier) {
  taskservertest::ScopedTaskServer server;
  ServerHostMachine machine(server);
  const platform::LocalDateTime now = platform::GetLocalDateTime();
  const int dailyHour = (now.hour + 12) % 24;
  ASSERT_TRUE(CreateDirectoryRecursive(machine.DataFolder()));
  testsupport::WriteFileBytes(
      machine.PrefsFile(), std::string(prefstest::kDeclaration) +
                               "<Preferences>\n<NotificationLogFile>" + machine.NotificationLog() +
                               "</NotificationLogFile>\n<LogLevel>2</LogLevel>\n"
                               "<UpdaterDailyScheduledTimeHH>" +
                               std::to_string(dailyHour) +
                               "</UpdaterDailyScheduledTimeHH>\n"
                               "<UpdaterDailyScheduledTimeMM>7</UpdaterDailyScheduledTimeMM>\n"
                               "</Preferences>\n");
  const std::string daily = UserTaskName("NovraKROUpdater-1.0");
  const std::string fallback = UserTaskName("NovraKROUpdater-1.0 Fallback");

  HostRun first = machine.Life({"life", "tasks"});
  EXPECT_EQ(first.exitCode, 0);
  ASSERT_EQ(first.lines.size(), 7u);
  EXPECT_EQ(first.lines[2], "call=TavrinGetLEIDList result=1 status=0");
  EXPECT_EQ(first.lines[3], "call=TavrinLaunchKRONotifierOnQuitIfReqd result=1 status=0");
  char today[16];
  std::snprintf(today, sizeof(today), "%04d-%02d-%02d", now.year, now.month, now.day);
  const std::string dailyTime = "T" + TwoDigits(dailyHour) + ":07:00";
  EXPECT_EQ(
      first.lines[5].rfind("task=\"" + daily + "\" present=1 program=\"" + machine.StartupAgent() +
                               "\" arguments=\"-mode=scheduled \" trigger=\"daily from " + today +
                               dailyTime + "\" next=\"",
                           0),
      0u)
      << first.lines[5];
  // The next run is today's or tomorrow's at the daily time.
  EXPECT_EQ(Field(first.lines[5], "next").substr(11), dailyTime + "\"") << first.lines[5];
  EXPECT_EQ(first.lines[6], "task=\"" + fallback + "\" present=0 code=62");
  auto stored = machine.Server().Stored(daily);
  EXPECT_EQ(stored["trigger1.type"], "daily");
  EXPECT_EQ(stored["trigger1.interval"], "1");
  EXPECT_EQ(stored["action1.path"], machine.StartupAgent());
  EXPECT_FALSE(PathExists(machine.Record())) << "the check was made just now";

  // A check missed long ago: the fallback is added, and at quit removed and the notifier started.
  std::string prefs = testsupport::ReadFileBytes(machine.PrefsFile());
  const std::size_t from = prefs.find("<LastDateCheck>") + 15;
  ASSERT_NE(from, std::string::npos + 15);
  prefs.replace(from, prefs.find("</LastDateCheck>") - from, "2000-01-01T00:00:00");
  testsupport::WriteFileBytes(machine.PrefsFile(), prefs);

  HostRun later = machine.Life(
      {"version", "is-enabled", "ensure-tasks", "tasks", "launch-on-quit", "tasks", "release"});
  EXPECT_EQ(later.exitCode, 0);
  ASSERT_EQ(later.lines.size(), 9u);
  EXPECT_EQ(later.lines[2], "call=TavrinGetLEIDList result=1 status=0");
  EXPECT_EQ(Field(later.lines[3], "present"), "1");  // the daily task stays
  EXPECT_EQ(
      later.lines[4].rfind("task=\"" + fallback + "\" present=1 program=\"" + machine.Notifier() +
                               "\" arguments=\"-mode=scheduled \" trigger=\"once from ",
                           0),
      0u)
      << later.lines[4];
  EXPECT_EQ(later.lines[5], "call=TavrinLaunchKRONotifierOnQuitIfReqd result=1 status=0");
  EXPECT_EQ(Field(later.lines[6], "present"), "1");
  EXPECT_EQ(later.lines[7], "task=\"" + fallback + "\" present=0 code=62");
  EXPECT_EQ(testsupport::WaitForRecord(machine.Record()),
            std::vector<std::string>{"\"" + machine.Notifier() + "\""});
  EXPECT_FALSE(PathExists(machine.Server().StoredFile(fallback)));
  EXPECT_TRUE(PathExists(machine.Server().StoredFile(daily)));
}

// A host whose threads make their first calls at once, against a scheduler that answers every
// question: the calls run one at a time, the daily task is added once, every fallback task
// added is removed again, every session of the log is whole, nothing lands in the host's
// working folder, and the host ends with none of the server's objects alive.
TEST(TaskServerHost, ThreadsCallingAtOnceAddTheDailyTaskOnce) {
  constexpr int kThreads = 8;
  constexpr int kLives = 5;
  taskservertest::ScopedTaskServer server;
  ServerHostMachine machine(server);
  const int dailyHour = (platform::GetLocalDateTime().hour + 12) % 24;
  ASSERT_TRUE(CreateDirectoryRecursive(machine.DataFolder()));
  testsupport::WriteFileBytes(
      machine.PrefsFile(), std::string(prefstest::kDeclaration) +
                               "<Preferences>\n<LastDateCheck>2000-01-01T00:00:00</LastDateCheck>\n"
                               "<UpdaterDailyScheduledTimeHH>" +
                               std::to_string(dailyHour) +
                               "</UpdaterDailyScheduledTimeHH>\n</Preferences>\n");
  const std::string working = machine.Root() + "\\work";
  const std::string report = machine.Root() + "\\report";
  ASSERT_TRUE(CreateDirectoryRecursive(working));
  RemoveFile(server.CountsFile());
  {
    testsupport::ScopedCurrentFolder inside(working);
    testsupport::ChildProcess host(testsupport::ProgramPath("tavrin_child_threads"),
                                   {report, std::to_string(kThreads), std::to_string(kLives)});
    ASSERT_TRUE(host.Started());
    ASSERT_EQ(host.Wait(), 0);
  }
  long releases = 0;
  EXPECT_TRUE(testsupport::CheckThreadsReport(testsupport::ReadFileBytes(report), kThreads, kLives,
                                              releases));

  std::vector<testsupport::LogEntry> entries;
  ASSERT_TRUE(testsupport::DecodeUpdaterLog(testsupport::ReadFileBytes(machine.NotificationLog()),
                                            entries));
  std::size_t sessions = 0;
  EXPECT_TRUE(testsupport::CheckWholeSessions(entries, machine.NotificationLog(), sessions));
  EXPECT_EQ(sessions, static_cast<std::size_t>(kThreads * kLives));
  const auto added = std::count_if(entries.begin(), entries.end(), [](const auto& entry) {
    return entry.message == "Tavrin : Stepped into << AddUpdaterSchedulerTask >> call.";
  });
  EXPECT_EQ(added, 1);

  EXPECT_EQ(testsupport::ListFolder(server.Store()),
            std::vector<std::string>{UserTaskName("NovraKROUpdater-1.0") + ".task"});
  EXPECT_TRUE(server.WaitUntilNothingIsAlive());
  EXPECT_GT(server.Counts().second, 0) << "the server was not used";
  EXPECT_EQ(testsupport::ListFolder(working), std::vector<std::string>{});
}

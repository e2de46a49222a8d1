// Many hosts at once: host processes that each live many times over, all starting together,
// against one user's preference file, log and Task Scheduler. Judged afterwards by what they
// leave behind (the preference file, the log, the tasks, the notifier's records) and by how
// long any call of any host took.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "prefs/PrefsTestSupport.h"
#include "support/HostRun.h"
#include "support/NotifierRecord.h"

namespace {

using testsupport::LogEntry;

constexpr int kHosts = 8;
#ifdef _WIN32
// Under Wine every life starts the notifier, a Windows process of its own (25-50 ms warm),
// and each scheduler question goes to the scheduler's service: fewer lives keep the run
// short (8 x 50 took 10 s here, 8 x 10 3 s).
constexpr int kLives = 10;
#else
constexpr int kLives = 50;
#endif

#ifdef _WIN32
// Wine's own Task Scheduler 2.0 cannot list its tasks, so no life finds the daily task there.
const char kDailyTaskRecorded[] = "";
#else
const char kDailyTaskRecorded[] =
    "<IsScheduledTaskAdded>1</IsScheduledTaskAdded>\n<IsScheduledTaskNeeded>0</IsScheduledTaskNeeded>\n";
#endif

// How long one call may take: a bound on waiting, not a speed goal. A preference lock is
// given up after 3000 ms, so a call that ends sooner waited less than a lock time-out at every
// step; what the hosts make one another wait for besides (a lock held for one read or save,
// the log's mutex for one line) adds up to milliseconds. A call that asks the Task Scheduler
// may also wait for the scheduler itself, which the library bounds at 10 s an operation: a
// party outside the hosts (Wine's service takes a second to answer its first requests), so
// such a call gets one scheduler wait on top. Adding up every bound a call could reach (four
// scheduler operations in TavrinGetLEIDList, a lock wait for each preference read) would let
// any stall pass unseen.
constexpr long long kLockTimeoutUs = 3000LL * 1000;
constexpr long long kSchedulerWaitUs = 10000LL * 1000;

const char kLastCheck[] = "2000-01-01T00:00:00";  // long overdue on any date

// The calls that ask the scheduler: the orchestration, the launch (about the fallback task)
// and a host's first call, which makes the user preferences and so looks for the daily task.
long long BoundUs(int life, const std::string& call) {
  bool asksScheduler = call == "TavrinGetLEIDList" ||
                       call == "TavrinLaunchKRONotifierOnQuitIfReqd" ||
                       (life == 0 && call == "TavrinGetLibVersion");
  return kLockTimeoutUs + (asksScheduler ? kSchedulerWaitUs : 0);
}

// What each call of a life must hand back: the updater is enabled and nothing fails.
std::vector<std::string> ExpectedCalls(int life) {
  const std::string prefix = "life=" + std::to_string(life) + " call=";
  return {prefix + "TavrinGetLibVersion status=0",
          prefix + "TavrinIsUpdaterEnabled result=1 status=0 enabled=1",
          prefix + "TavrinGetLEIDList result=1 status=0",
          prefix + "TavrinLaunchKRONotifierOnQuitIfReqd result=1 status=0",
          prefix + "TavrinRelease result=1"};
}

struct Longest {
  long long us = -1;
  std::string where;
};
using LongestByCall = std::map<std::string, Longest>;

// Checks one host's report line by line and keeps the longest call of each export.
void CheckReport(int host, const std::string& report, LongestByCall& longest) {
  std::vector<std::string> lines;
  for (std::string::size_type start = 0, end; (end = report.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(report.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(5 * kLives + 1)) << "host " << host;
  EXPECT_EQ(lines.back(), "done");
  for (int life = 0; life < kLives; ++life) {
    const std::vector<std::string> expected = ExpectedCalls(life);
    for (int call = 0; call < 5; ++call) {
      const std::string& line = lines[static_cast<std::size_t>(5 * life + call)];
      const std::string::size_type us = line.rfind(" us=");
      ASSERT_NE(us, std::string::npos) << line;
      EXPECT_EQ(line.substr(0, us), expected[static_cast<std::size_t>(call)]) << "host " << host;
      const long long took = std::stoll(line.substr(us + 4));
      const std::string name = testsupport::Field(line, "call");
      EXPECT_LT(took, BoundUs(life, name)) << "host " << host << ": " << line;
      Longest& longestOfCall = longest[name];
      if (took > longestOfCall.us) {
        longestOfCall.us = took;
        longestOfCall.where = "host " + std::to_string(host) + ", life " + std::to_string(life);
      }
    }
  }
}

std::vector<LogEntry> Join(std::vector<std::vector<LogEntry>> parts) {
  std::vector<LogEntry> whole;
  for (const auto& part : parts) whole.insert(whole.end(), part.begin(), part.end());
  return whole;
}

// Every way a life may run here, as the log at level 2 tells it: the session start, one path
// of the orchestration, one path of the launch. Which path a life takes depends on what the
// other hosts did just before; each is the documented one for what the life found.
std::vector<std::vector<LogEntry>> DocumentedLives(const testsupport::HostMachine& machine) {
  const std::vector<LogEntry> start = {
      {"INFO", ">>> Novra Updater Log Begin >>>"},
      {"INFO", "Application Version: 10.0.0.1"},
      {"INFO", "cmdline option: -logFile = " + machine.NotificationLog()},
      {"INFO", "cmdline option: -logLevel = 2"},
      {"INFO", "Tavrin : Stepped into << TavrinGetLibVersion >> call."},
      {"INFO", "Tavrin : Successfully returning from << TavrinGetLibVersion >> call."}};
  const LogEntry entry{"INFO", "Tavrin : Stepped into << TavrinGetLEIDList >> call."};
  const LogEntry closing{"INFO",
                         "Tavrin : Successfully returning from << TavrinGetLEIDList >> call."};
  const LogEntry added{"INFO", "add  task thread returns  true."};
  const LogEntry missed{"INFO", "Tavrin : Automatic updater scheduled check was missed."};
#ifdef _WIN32
  // Wine's Task Scheduler 2.0 cannot list a folder's tasks: every presence query fails, the
  // orchestration quits at once, and the launch does not know of a fallback task to remove.
  const std::vector<std::vector<LogEntry>> orchestrations = {
      {entry, {"INFO", "Tavrin : Error in detecting the task. Quitting.."}}};
  const std::vector<std::vector<LogEntry>> launches = {{}};
#else
  const std::vector<std::vector<LogEntry>> orchestrations = {
      // No daily task yet: added; the updater's own last check stays recorded.
      {entry,
       {"INFO",
        "Tavrin : Updater task is not present. Creating new task for daily scheduled checks"},
       {"INFO", "Tavrin : Stepped into << AddUpdaterSchedulerTask >> call."},
       {"INFO", "Tavrin : Adding scheduled task for qzupdater."},
       added,
       {"INFO", "Tavrin : Unable to write current date stamp in NovraUpdaterPrefs.dat file."},
       closing},
      // Another host's fallback task is pending.
      {entry, missed, closing},
      {entry,
       missed,
       {"INFO", "Tavrin : Fallback task is not present"},
       {"INFO",
        "Tavrin : No other task scheduled. Adding fall back task to run updater after 30 minutes"},
       {"INFO", "Tavrin : Stepped into << AddOneTimeUpdaterSchedulerTask >> call."},
       {"INFO", "Tavrin : Adding one time scheduled task for qzupdater."},
       added,
       {"INFO", "Tavrin : Successfully returning from  << AddOneTimeUpdaterSchedulerTask >> call."},
       {"INFO", "Tavrin : Successfully added fall back task to run updater after 30 minutes"},
       closing}};
  // A pending fallback task is removed first, whoever added it.
  const std::vector<std::vector<LogEntry>> launches = {
      {{"INFO", "remove current  task thread returns  true."}}, {}};
#endif
  const std::vector<LogEntry> launch = {
      {"INFO", "Tavrin : KRO Update Notifier executable path is  = " + machine.Notifier()},
      {"INFO", "<<< Novra Updater Log End <<<\n\n"}};
  std::vector<std::vector<LogEntry>> lives;
  for (const auto& orchestration : orchestrations) {
    for (const auto& removal : launches) {
      lives.push_back(Join({start, orchestration, removal, launch}));
    }
  }
  return lives;
}

void PrintLife(const std::vector<LogEntry>& life, std::ostream& out) {
  for (const LogEntry& entry : life) out << "\n  [" << entry.level << "] " << entry.message;
}

}  // namespace

TEST(ManyHosts, HostsLivingAtOnceKeepTheFilesWholeTheTasksSingleAndNoCallWaitsLong) {
  testsupport::HostMachine machine;
  machine.Set("TAVRIN_USER_NAME", "alice");
  machine.Set("TAVRIN_LOGON_DOMAIN", "CORP");
  // The stand-in's clock: 10:00, so the daily task (02:00) is not due within 30 minutes.
  machine.Set("TAVRIN_LOCAL_TIME", "2026-03-08T10:00:00");
  ASSERT_TRUE(testsupport::InstallRecordingNotifier(machine.Notifier()));
  // The updater's own last check, long ago: every life finds the check missed and starts the
  // notifier at quit. The log settings are left to the first session start to write.
  ASSERT_TRUE(CreateDirectoryRecursive(machine.DataFolder()));
  const std::string seeded = std::string(prefstest::kDeclaration) + "<Preferences>\n" +
                             "<LastDateCheck>" + kLastCheck + "</LastDateCheck>\n";
  testsupport::WriteFileBytes(machine.PrefsFile(), seeded + "</Preferences>\n");

  const std::string go = machine.Root() + "\\go";
  std::vector<std::string> reports;
  std::vector<std::unique_ptr<testsupport::ChildProcess>> hosts;
  for (int host = 0; host < kHosts; ++host) {
    reports.push_back(machine.Root() + "\\host" + std::to_string(host));
    hosts.push_back(std::make_unique<testsupport::ChildProcess>(
        testsupport::ProgramPath("tavrin_child_lives"),
        std::vector<std::string>{reports.back(), go, std::to_string(kLives)}));
    ASSERT_TRUE(hosts.back()->Started());
  }
  const auto started = std::chrono::steady_clock::now();
  testsupport::WriteFileBytes(go, "");
  for (int host = 0; host < kHosts; ++host) {
    ASSERT_EQ(hosts[static_cast<std::size_t>(host)]->Wait(), 0) << "host " << host;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  LongestByCall longest;
  for (int host = 0; host < kHosts; ++host) {
    CheckReport(host, testsupport::ReadFileBytes(reports[static_cast<std::size_t>(host)]), longest);
  }
  std::printf("%d hosts x %d lives in %.2f s: %.1f lives/s\n", kHosts, kLives, seconds,
              kHosts * kLives / seconds);
  for (const auto& [call, most] : longest) {
    std::printf("  longest %s: %.1f ms (%s)\n", call.c_str(), most.us / 1000.0, most.where.c_str());
  }

  // The log settings written once, by whichever host came first, after the updater's key, and
  // the daily task recorded by a later life that found it there (its adder kept the flags,
  // since the updater's check date was already stored); no temporary file of a save is left
  // beside the file.
  EXPECT_EQ(testsupport::ReadFileBytes(machine.PrefsFile()),
            seeded + "<NotificationLogFile>" + machine.NotificationLog() +
                "</NotificationLogFile>\n<LogLevel>2</LogLevel>\n" + kDailyTaskRecorded +
                "</Preferences>\n");
  EXPECT_EQ(testsupport::ListFolder(machine.DataFolder()),
            (std::vector<std::string>{"NovraUpdaterPrefs.dat", "kroun.log"}));

  // Every line whole and every life one of the documented ones, told apart by the thread id
  // of its host (each host makes its calls on its main thread).
  std::vector<LogEntry> entries;
  std::vector<std::string> threads;
  ASSERT_TRUE(testsupport::DecodeUpdaterLog(testsupport::ReadFileBytes(machine.NotificationLog()),
                                            entries, &threads));
  std::map<std::string, std::vector<std::vector<LogEntry>>> livesByHost;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto& lives = livesByHost[threads[i]];
    if (lives.empty() || entries[i].message == ">>> Novra Updater Log Begin >>>") {
      lives.emplace_back();
    }
    lives.back().push_back(entries[i]);
  }
  EXPECT_EQ(livesByHost.size(), static_cast<std::size_t>(kHosts));
  const std::vector<std::vector<LogEntry>> documented = DocumentedLives(machine);
  for (const auto& [thread, lives] : livesByHost) {
    EXPECT_EQ(lives.size(), static_cast<std::size_t>(kLives)) << "thread " << thread;
    for (const auto& life : lives) {
      if (std::find(documented.begin(), documented.end(), life) == documented.end()) {
        std::ostringstream text;
        PrintLife(life, text);
        ADD_FAILURE() << "thread " << thread << " lived an undocumented life:" << text.str();
      }
    }
  }
#ifndef _WIN32
  // The daily task was added, and fallback tasks came and went.
  auto seen = [&entries](const char* message) {
    return std::count_if(entries.begin(), entries.end(),
                         [message](const LogEntry& entry) { return entry.message == message; });
  };
  EXPECT_GT(seen("Tavrin : Stepped into << AddUpdaterSchedulerTask >> call."), 0);
  EXPECT_GT(seen("Tavrin : Successfully added fall back task to run updater after 30 minutes"), 0);
#endif

  // Every life started the notifier, with its quoted path as its command line.
  for (int host = 0; host < kHosts; ++host) {
    for (int life = 0; life < kLives; ++life) {
      EXPECT_EQ(testsupport::WaitForRecord(reports[static_cast<std::size_t>(host)] + ".notifier." +
                                           std::to_string(life)),
                std::vector<std::string>{"\"" + machine.Notifier() + "\""})
          << "host " << host << ", life " << life;
    }
  }

  testsupport::HostRun tasks = machine.Run({"tasks"});
  ASSERT_EQ(tasks.lines.size(), 2u);
#ifdef _WIN32
  // Nothing reached an add: under Wine neither task exists afterwards.
  EXPECT_EQ(testsupport::Field(tasks.lines[0], "present"), "0") << tasks.lines[0];
#else
  // The daily task exists once, and the last pending fallback task went with its host's quit;
  // no temporary file of a save is left in the task folder.
  EXPECT_EQ(testsupport::Field(tasks.lines[0], "present"), "1") << tasks.lines[0];
  EXPECT_EQ(testsupport::ListFolder(machine.TaskFolder()),
            std::vector<std::string>{"NovraKROUpdater-1.0-CORP-alice.task"});
#endif
  EXPECT_EQ(testsupport::Field(tasks.lines[1], "present"), "0") << tasks.lines[1];
}

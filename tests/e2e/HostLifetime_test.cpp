// Hosts that call the library at awkward moments of their own life: while the process ends
// (from an exit handler, from a global destructor, on a thread that is still calling), and
// from several threads at once, the first calls of the process among them. Each host is a
// real process that loads the shipped library, judged by its exit, what every call handed
// back, the log, the tasks and its working folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "prefs/PrefsTestSupport.h"
#include "support/HostRun.h"
#include "support/NotifierRecord.h"
#include "support/TestSupport.h"

namespace {

using testsupport::LogEntry;

// A user whose check was missed long ago, so that every life adds and removes the fallback
// task and starts the notifier at quit; the notifier is the recording child, which records
// nothing here (no record file is named) and ends at once.
class LifetimeMachine : public testsupport::HostMachine {
 public:
  LifetimeMachine() {
    Set("TAVRIN_USER_NAME", "alice");
    Set("TAVRIN_LOGON_DOMAIN", "CORP");
    // The stand-in's clock: 10:00, so the daily task (02:00) is not due within 30 minutes.
    Set("TAVRIN_LOCAL_TIME", "2026-03-08T10:00:00");
    Set(testsupport::kNotifierRecordVariable, "");
    EXPECT_TRUE(testsupport::InstallRecordingNotifier(Notifier()));
    EXPECT_TRUE(CreateDirectoryRecursive(DataFolder()));
    testsupport::WriteFileBytes(PrefsFile(), std::string(prefstest::kDeclaration) +
                                                 "<Preferences>\n<LastDateCheck>2000-01-01T00:00:00"
                                                 "</LastDateCheck>\n</Preferences>\n");
  }

  // Runs a host child to its end in a working folder of its own; its exit code.
  int RunInWorkingFolder(const std::string& child, const std::vector<std::string>& args) const {
    EXPECT_TRUE(CreateDirectoryRecursive(WorkingFolder()));
    testsupport::ScopedCurrentFolder inside(WorkingFolder());
    testsupport::ChildProcess host(testsupport::ProgramPath(child), args);
    EXPECT_TRUE(host.Started());
    return host.Wait();
  }
  std::string WorkingFolder() const { return Root() + "\\work"; }
  std::string Report() const { return Root() + "\\report"; }

  // The log's sessions, each checked whole; their number.
  std::size_t WholeSessions() const {
    std::vector<LogEntry> entries;
    EXPECT_TRUE(
        testsupport::DecodeUpdaterLog(testsupport::ReadFileBytes(NotificationLog()), entries));
    std::size_t sessions = 0;
    EXPECT_TRUE(testsupport::CheckWholeSessions(entries, NotificationLog(), sessions));
    return sessions;
  }
};

std::string Repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::string::size_type start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

}  // namespace

// The library's process-wide objects outlive the host's own exit-time code: every export
// called from an exit handler, from a global destructor or from a thread that goes on
// calling while the process ends does its whole job, and the process ends with status 0
// (under the sanitizers also with no leak reported).
TEST(HostLifetime, CallsWhileTheHostEndsFindTheLibraryWhole) {
  struct Case {
    const char* mode;
    std::vector<const char*> phases;  // the report files, each holding whole lives
  };
  const Case cases[] = {{"handlers", {"main", "atexit", "destructor"}}, {"thread", {"thread"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    LifetimeMachine machine;
    EXPECT_EQ(machine.RunInWorkingFolder("tavrin_child_exit", {c.mode, machine.Report()}), 0);
    std::size_t lives = 0;
    for (const char* phase : c.phases) {
      const std::string file = machine.Report() + "." + phase;
      if (!PathExists(file)) {
        ADD_FAILURE() << "no report of " << phase;
        continue;
      }
      const std::string report = testsupport::ReadFileBytes(file);
      const std::size_t phaseLives = Lines(report).size() / 5;
      // The thread lives at least its first life and the two after the exit began.
      EXPECT_GE(phaseLives, std::string(phase) == "thread" ? 3u : 1u) << phase;
      EXPECT_EQ(report,
                Repeated(testsupport::ExpectedLife(), static_cast<int>(phaseLives)) + "done\n")
          << phase;
      lives += phaseLives;
    }
    // Every life's session whole in the log, those of the exit included.
    EXPECT_EQ(machine.WholeSessions(), lives);
    EXPECT_EQ(testsupport::ListFolder(machine.WorkingFolder()), std::vector<std::string>{});
  }
}

// A host whose threads make their first calls at once, and one whose thread ends the session
// over and over while the others are inside calls: the calls run one at a time, each does
// its whole job, every session of the log is whole, the daily task exists once, and nothing
// lands in the host's working folder.
TEST(HostLifetime, ThreadsCallingAtOnceGetWholeCallsFromAColdStart) {
  constexpr int kThreads = 8;
  struct Case {
    const char* name;
    int lives;
    bool releasing;
  };
#ifdef _WIN32
  // Under Wine every life starts the notifier, a Windows process of its own (25-50 ms warm),
  // and asks the scheduler's service: the releasing case keeps its run short.
  const Case cases[] = {{"first calls at once", 50, false}, {"released meanwhile", 10, true}};
#else
  const Case cases[] = {{"first calls at once", 50, false}, {"released meanwhile", 20, true}};
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LifetimeMachine machine;
    std::vector<std::string> args = {machine.Report(), std::to_string(kThreads),
                                     std::to_string(c.lives)};
    if (c.releasing) args.push_back("release");
    ASSERT_EQ(machine.RunInWorkingFolder("tavrin_child_threads", args), 0);

    long releaserCalls = 0;
    EXPECT_TRUE(testsupport::CheckThreadsReport(testsupport::ReadFileBytes(machine.Report()),
                                                kThreads, c.lives, releaserCalls));
    if (c.releasing) EXPECT_GT(releaserCalls, 0);

    // Each TavrinRelease ends one session: the lives' own and the releasing thread's.
    EXPECT_EQ(machine.WholeSessions(),
              static_cast<std::size_t>(kThreads * c.lives + releaserCalls));

    testsupport::HostRun tasks = machine.Run({"tasks"});
    ASSERT_EQ(tasks.lines.size(), 2u);
#ifdef _WIN32
    // Wine's Task Scheduler 2.0 cannot answer the presence query, so nothing is added; the
    // task server's tests add the daily task once from many threads.
    EXPECT_EQ(testsupport::Field(tasks.lines[0], "present"), "0") << tasks.lines[0];
#else
    EXPECT_EQ(testsupport::Field(tasks.lines[0], "present"), "1") << tasks.lines[0];
    EXPECT_EQ(testsupport::ListFolder(machine.TaskFolder()),
              std::vector<std::string>{"NovraKROUpdater-1.0-CORP-alice.task"});
#endif
    EXPECT_EQ(testsupport::Field(tasks.lines[1], "present"), "0") << tasks.lines[1];
    EXPECT_EQ(testsupport::ListFolder(machine.WorkingFolder()), std::vector<std::string>{});
    EXPECT_EQ(testsupport::ListFolder(machine.DataFolder()),
              (std::vector<std::string>{"NovraUpdaterPrefs.dat", "kroun.log"}));
  }
}

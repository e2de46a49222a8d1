// The session log as a user finds it after tavrin-host ran the shipped library: the log file
// decoded line by line and the preference file byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/LogTestSupport.h"
#include "platform/FileSystem.h"
#include "prefs/AdminPrefsTestSupport.h"
#include "prefs/PrefsTestSupport.h"
#include "support/NotifierRecord.h"
#include "support/HostRun.h"
#include "support/TestSupport.h"

namespace {

using testsupport::LogEntry;

std::string FileOf(const std::string& body) {
  return std::string(prefstest::kDeclaration) + "<Preferences>\n" + body + "</Preferences>\n";
}

const char kVersionLine[] = "call=TavrinGetLibVersion status=0 major=10 minor=0 micro=0 build=1";

std::vector<LogEntry> SessionStart(const std::string& logPath, int level) {
  return {{"INFO", ">>> Novra Updater Log Begin >>>"},
          {"INFO", "Application Version: 10.0.0.1"},
          {"INFO", "cmdline option: -logFile = " + logPath},
          {"INFO", "cmdline option: -logLevel = " + std::to_string(level)}};
}
const std::vector<LogEntry> kVersionCall = {
    {"INFO", "Tavrin : Stepped into << TavrinGetLibVersion >> call."},
    {"INFO", "Tavrin : Successfully returning from << TavrinGetLibVersion >> call."}};
const LogEntry kEnd = {"INFO", "<<< Novra Updater Log End <<<\n\n"};

std::vector<LogEntry> Join(std::initializer_list<std::vector<LogEntry>> parts) {
  std::vector<LogEntry> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Every path below a folder, so that a folder or file that a run made shows by its name.
std::vector<std::string> PathsBelow(const std::string& folder) {
  std::vector<std::string> paths;
  for (const auto& entry : adminprefstest::Snapshot(folder)) paths.push_back(entry.first);
  return paths;
}

class SessionLogTest : public ::testing::Test {
 protected:
  std::vector<LogEntry> Log(const std::string& path) {
    std::vector<LogEntry> entries;
    EXPECT_TRUE(PathExists(path)) << path;
    EXPECT_TRUE(testsupport::DecodeUpdaterLog(testsupport::ReadFileBytes(path), entries));
    return entries;
  }
  std::string Prefs() const {
    return PathExists(machine.PrefsFile()) ? testsupport::ReadFileBytes(machine.PrefsFile())
                                           : "<no file>";
  }
  void StorePrefs(const std::string& bytes) {
    CreateDirectoryRecursive(machine.DataFolder());
    testsupport::WriteFileBytes(machine.PrefsFile(), bytes);
  }

  testsupport::HostMachine machine;
};

}  // namespace

TEST_F(SessionLogTest, FirstLifeWritesTheLogStartAndTheTwoLogPreferences) {
  testsupport::HostRun run = machine.Run({"version", "release"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.lines, (std::vector<std::string>{kVersionLine, "call=TavrinRelease result=1"}));

  const std::string log = machine.NotificationLog();
  EXPECT_EQ(Log(log), Join({SessionStart(log, 2), kVersionCall, {kEnd}}));
  EXPECT_EQ(Prefs(), FileOf("<NotificationLogFile>" + log +
                            "</NotificationLogFile>\n<LogLevel>2</LogLevel>\n"));
  EXPECT_EQ(testsupport::ListFolder(machine.DataFolder()),
            (std::vector<std::string>{"NovraUpdaterPrefs.dat", "kroun.log"}));
  // Nothing of the user's goes to the machine's inventory folder.
  EXPECT_FALSE(PathExists(machine.InventoryFolder()));
}

TEST_F(SessionLogTest, AHostsLifeBeginsAndEndsItsLogOnce) {
  testsupport::HostRun run = machine.Run({"life"});
  EXPECT_EQ(run.exitCode, 0);
  const std::string log = machine.NotificationLog();
  std::vector<LogEntry> entries = Log(log);
  std::vector<LogEntry> start = Join({SessionStart(log, 2), kVersionCall});
  ASSERT_GE(entries.size(), start.size() + 1);
  EXPECT_EQ(std::vector<LogEntry>(entries.begin(), entries.begin() + start.size()), start);
  EXPECT_EQ(entries.back(), kEnd);
  for (std::size_t i = 1; i + 1 < entries.size(); ++i) {
    EXPECT_NE(entries[i].message, kEnd.message) << "a second end at line " << i + 1;
    EXPECT_NE(entries[i].message, start[0].message) << "a second begin at line " << i + 1;
  }
}

TEST_F(SessionLogTest, EachSessionStartsItsLogOnceAndReleaseEndsIt) {
  const std::string log = machine.NotificationLog();
  struct Case {
    const char* name;
    std::vector<std::string> commands;
    std::vector<LogEntry> expected;
  } cases[] = {
      {"release as the first call", {"release"}, Join({SessionStart(log, 2), {kEnd}})},
      {"release twice",
       {"release", "release"},
       Join({SessionStart(log, 2), {kEnd}, SessionStart(log, 2), {kEnd}})},
      {"a second call writes only its own lines",
       {"version", "version", "release"},
       Join({SessionStart(log, 2), kVersionCall, kVersionCall, {kEnd}})},
      {"a call after the release starts a new session",
       {"version", "release", "version"},
       Join({SessionStart(log, 2), kVersionCall, {kEnd}, SessionStart(log, 2), kVersionCall})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::RemoveTree(machine.DataFolder());
    EXPECT_EQ(machine.Run(c.commands).exitCode, 0);
    EXPECT_EQ(Log(log), c.expected);
  }
}

TEST_F(SessionLogTest, TheStoredLogSettingsDecideWhetherAndWhereTheLogGoes) {
  const std::string other = JoinPath(machine.Root(), "notify.log");
  const std::string named = "<NotificationLogFile>" + other + "</NotificationLogFile>\n";
  const std::string log = machine.NotificationLog();
  struct Case {
    const char* name;
    std::string stored;   // the preference file before
    std::string logPath;  // empty: no log file anywhere
    int level;
    std::string expected;  // the preference file after
  } cases[] = {
      {"level 0", FileOf(named + "<LogLevel>0</LogLevel>\n"), "", 0,
       FileOf(named + "<LogLevel>0</LogLevel>\n")},
      {"level -5", FileOf(named + "<LogLevel>-5</LogLevel>\n"), "", 0,
       FileOf(named + "<LogLevel>-5</LogLevel>\n")},
      {"level -1 counts as never set", FileOf(named + "<LogLevel>-1</LogLevel>\n"), other, 2,
       FileOf(named + "<LogLevel>2</LogLevel>\n")},
      // A level that is no signed 32-bit number: no log, and the text stays for its writer.
      {"level abc", FileOf(named + "<LogLevel>abc</LogLevel>\n"), "", 0,
       FileOf(named + "<LogLevel>abc</LogLevel>\n")},
      {"level 2147483648", FileOf(named + "<LogLevel>2147483648</LogLevel>\n"), "", 0,
       FileOf(named + "<LogLevel>2147483648</LogLevel>\n")},
      {"another log path", FileOf(named + "<LogLevel>3</LogLevel>\n"), other, 3,
       FileOf(named + "<LogLevel>3</LogLevel>\n")},
      // Reads give the defaults; the file is neither written nor thrown away.
      {"a file that does not parse", FileOf("<LogLevel>0</LogLevel>\n<Open>\n"), log, 2,
       FileOf("<LogLevel>0</LogLevel>\n<Open>\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::RemoveTree(machine.DataFolder());
    RemoveFile(other);
    StorePrefs(c.stored);
    testsupport::HostRun run = machine.Run({"version", "release"});
    EXPECT_EQ(run.exitCode, 0);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines[0], kVersionLine);
    EXPECT_EQ(Prefs(), c.expected);
    if (c.logPath.empty()) {
      EXPECT_FALSE(PathExists(log));
      EXPECT_FALSE(PathExists(other));
      EXPECT_TRUE(!PathExists(machine.TempFolder()) ||
                  testsupport::ListFolder(machine.TempFolder()).empty());
    } else {
      EXPECT_EQ(Log(c.logPath), Join({SessionStart(c.logPath, c.level), kVersionCall, {kEnd}}));
    }
  }
}

// No data folder can be made, so there are no user preferences: the session has no log,
// nothing is written or started, and each call does what needs no preference file. The
// scheduling and the launch at quit need the daily task's flags and the last check's date:
// for an enabled updater they give 0 with status 1; otherwise the decision answers as ever.
TEST_F(SessionLogTest, WithoutADataFolderEachCallDoesWhatItCanAndWritesNothing) {
  const std::string blocker = JoinPath(machine.Root(), "blocker");
  testsupport::WriteFileBytes(blocker, "a file where the folders would go");
  testsupport::ScopedKnownFolder local(KnownFolder::LocalAppData, JoinPath(blocker, "local"));
  testsupport::ScopedKnownFolder temp(KnownFolder::Temp, JoinPath(blocker, "tmp"));
  const std::string record = JoinPath(machine.Root(), "notifier-record.txt");
  machine.Set(testsupport::kNotifierRecordVariable, record);
  ASSERT_TRUE(testsupport::InstallRecordingNotifier(machine.Notifier()));
  const std::string adminFile = JoinPath(machine.InventoryFolder(), "NovraUpdaterAdminPrefs.dat");

  // Machines by their admin file; for each, what every call prints as a session's first call.
  struct Machine {
    const char* name;
    const char* adminElements;         // null: no admin file
    std::vector<std::string> printed;  // version, is-enabled, ensure-tasks, launch-on-quit, release
  } machines[] = {
      {"enabled",
       nullptr,
       {kVersionLine, "call=TavrinIsUpdaterEnabled result=1 status=0 enabled=1",
        "call=TavrinGetLEIDList result=0 status=1",
        "call=TavrinLaunchKRONotifierOnQuitIfReqd result=0 status=1",
        "call=TavrinRelease result=1"}},
      {"suppressed",
       "<Suppressed>1</Suppressed>\n",
       {kVersionLine, "call=TavrinIsUpdaterEnabled result=1 status=27 enabled=0",
        "call=TavrinGetLEIDList result=1 status=27",
        "call=TavrinLaunchKRONotifierOnQuitIfReqd result=1 status=27",
        "call=TavrinRelease result=1"}},
      // The decision fails: the scheduling goes on as for an enabled updater, the launch not.
      {"an admin file that cannot be read",
       "<Suppressed>true</Suppressed>\n",
       {kVersionLine, "call=TavrinIsUpdaterEnabled result=0 status=1 enabled=1",
        "call=TavrinGetLEIDList result=0 status=1",
        "call=TavrinLaunchKRONotifierOnQuitIfReqd result=1 status=1",
        "call=TavrinRelease result=1"}},
  };
  const std::vector<std::string> commands = {"version", "is-enabled", "ensure-tasks",
                                             "launch-on-quit", "release"};
  for (const Machine& m : machines) {
    SCOPED_TRACE(m.name);
    testsupport::RemoveTree(machine.InventoryFolder());
    if (m.adminElements != nullptr) {
      ASSERT_TRUE(CreateDirectoryRecursive(machine.InventoryFolder()));
      testsupport::WriteFileBytes(adminFile, adminprefstest::AdminFileText(m.adminElements));
    }
    const std::vector<std::string> before = PathsBelow(machine.Root());
    for (std::size_t i = 0; i < commands.size(); ++i) {
      SCOPED_TRACE(commands[i]);
      testsupport::HostRun run = machine.Run({commands[i]});
      EXPECT_EQ(run.exitCode, 0);
      EXPECT_EQ(run.lines, std::vector<std::string>{m.printed[i]});
      EXPECT_EQ(PathsBelow(machine.Root()), before);
    }
    // All of them in one session, and a call after the release in the next.
    std::vector<std::string> life = commands;
    life.push_back("version");
    std::vector<std::string> printed = m.printed;
    printed.push_back(kVersionLine);
    testsupport::HostRun run = machine.Run(life);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.lines, printed);
    // No folder, log, preference file or notifier's record below the machine's root, nor a
    // task in the stand-in's task folder there.
    EXPECT_EQ(PathsBelow(machine.Root()), before);
  }
  EXPECT_EQ(testsupport::ReadFileBytes(blocker), "a file where the folders would go");
  EXPECT_FALSE(PathExists(machine.LocalAppData()));
  EXPECT_FALSE(PathExists(machine.TempFolder()));
  EXPECT_FALSE(PathExists(record));
}

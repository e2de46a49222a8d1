// What the session start takes from the user preference file, and what it writes back.
#include "api/SessionPreferences.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "platform/FileSystem.h"
#include "prefs/NovraUpdaterPrefs.h"
#include "prefs/PrefsTestSupport.h"
#include "scheduler/FakeScheduler.h"
#include "support/HostRun.h"
#include "support/TestSupport.h"

namespace {

// Expected files are compared as whole text, so body must hold its elements in the right order,
// each with its own line break. An empty body gives the two Preferences tags with nothing between
// them.
std::string FileOf(const std::string& body) {
  return std::string(prefstest::kDeclaration) + "<Preferences>\n" + body + "</Preferences>\n";
}

// ReadWith leaves what a read gave in path, level, acquired and heldAfterwards, and the tests
// check those members afterwards together with the file's bytes from Prefs().
class SessionPreferencesTest : public ::testing::Test {
 protected:
  SessionPreferencesTest()
      : tasks(std::make_shared<faketasks::FakeState>()),
        scheduler(faketasks::MakeFakePlatform(
            tasks, /*vista=*/true,
            boost::posix_time::ptime(boost::gregorian::date(2026, 12, 24),
                                     boost::posix_time::hours(9)))) {}

  // Stores the file (none for "<no file>") and reads the settings as a session start does.
  void ReadWith(const std::string& file) {
    // The marker only skips the write; it does not delete a file that an earlier call stored.
    if (file != "<no file>") {
      CreateDirectoryRecursive(machine.DataFolder());
      testsupport::WriteFileBytes(machine.PrefsFile(), file);
    }
    NovraUpdaterPrefs prefs(scheduler);
    acquired = ReadSessionLogSettings(prefs, path, level);
    // Asked while prefs still exists, so it shows the lock as ReadSessionLogSettings left it.
    heldAfterwards = prefs.GetLockPolicy()->IsLocked();
  }
  // A missing file gives the same marker that ReadWith takes, which keeps it distinct from an
  // empty file, read as "".
  std::string Prefs() const {
    return PathExists(machine.PrefsFile()) ? testsupport::ReadFileBytes(machine.PrefsFile())
                                           : "<no file>";
  }
  std::string NotificationLog() const { return machine.NotificationLog(); }

  testsupport::HostMachine machine;
  // Must stay declared before scheduler: members are initialised in declaration order, and
  // scheduler is built from tasks.
  std::shared_ptr<faketasks::FakeState> tasks;
  scheduler::SchedulerPlatform scheduler;
  std::string path;
  int32_t level = 0;
  bool acquired = false;
  // Starts as true so that a test expecting false passes only after ReadWith has stored the real
  // answer.
  bool heldAfterwards = true;
};

}  // namespace

TEST_F(SessionPreferencesTest, FirstLifeWritesTheLogPathAndLevelTwoInThatOrder) {
  ReadWith("<no file>");
  EXPECT_TRUE(acquired);
  EXPECT_EQ(path, NotificationLog());
  EXPECT_EQ(level, 2);
  EXPECT_FALSE(heldAfterwards);
  EXPECT_EQ(Prefs(), FileOf("<NotificationLogFile>" + NotificationLog() +
                            "</NotificationLogFile>\n<LogLevel>2</LogLevel>\n"));
}

TEST_F(SessionPreferencesTest, StoredSettingsAreTakenAndOnlyTheNeverSetOnesWritten) {
  const std::string other = machine.Root() + "\\other\\notify.log";
  const std::string named = "<NotificationLogFile>" + other + "</NotificationLogFile>\n";
  struct Case {
    const char* name;
    std::string stored;  // the file's body
    // Of the numeric levels only -1 is replaced; 0 and -5 come back as stored. A replaced level
    // keeps its place ahead of the path, while a missing element is added after the existing one:
    // with only level 3 stored, the path follows it.
    int32_t level;
    std::string path;
    std::string expected;  // the body afterwards
  } cases[] = {
      {"level 0", named + "<LogLevel>0</LogLevel>\n", 0, other, named + "<LogLevel>0</LogLevel>\n"},
      {"level -5", named + "<LogLevel>-5</LogLevel>\n", -5, other,
       named + "<LogLevel>-5</LogLevel>\n"},
      // -1 stands for a level that was never set.
      {"level -1", "<LogLevel>-1</LogLevel>\n" + named, 2, other,
       "<LogLevel>2</LogLevel>\n" + named},
      {"level 3, another path", named + "<LogLevel>3</LogLevel>\n", 3, other,
       named + "<LogLevel>3</LogLevel>\n"},
      {"only a level", "<LogLevel>3</LogLevel>\n", 3, NotificationLog(),
       "<LogLevel>3</LogLevel>\n<NotificationLogFile>" + NotificationLog() +
           "</NotificationLogFile>\n"},
      {"only a path", named, 2, other, named + "<LogLevel>2</LogLevel>\n"},
      // A level that is no number keeps the session without a log, and the user's text.
      {"level not a number", named + "<LogLevel>two</LogLevel>\n", 0, other,
       named + "<LogLevel>two</LogLevel>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture lives through the whole loop, so the previous case's path and level are cleared
    // before the next read.
    path.clear();
    level = 0;
    ReadWith(FileOf(c.stored));
    EXPECT_TRUE(acquired);
    EXPECT_EQ(level, c.level);
    EXPECT_EQ(path, c.path);
    EXPECT_FALSE(heldAfterwards);
    EXPECT_EQ(Prefs(), FileOf(c.expected));
  }
}

TEST_F(SessionPreferencesTest, AFileThatDoesNotParseGivesTheDefaultsAndStaysAsItIs) {
  // Open is never closed, so the whole file fails to parse. The well-formed level 0 ahead of it
  // does not count either: the test expects level 2.
  const std::string broken = FileOf("<LogLevel>0</LogLevel>\n<Open>\n");
  ReadWith(broken);
  EXPECT_TRUE(acquired);
  EXPECT_EQ(path, NotificationLog());
  EXPECT_EQ(level, 2);
  EXPECT_FALSE(heldAfterwards);
  EXPECT_EQ(Prefs(), broken);
}

TEST_F(SessionPreferencesTest, PreferencesLockedByAnotherProcessGiveNoSettings) {
  NovraUpdaterPrefs prefs(scheduler);
  const std::string held = machine.Root() + "\\held";
  testsupport::ChildProcess owner(prefstest::ChildProgram(),
                                  {"lock-hold", machine.PrefsFile(), held});
  // The read must not start before the child reports through this file; otherwise it could get the
  // lock first.
  ASSERT_TRUE(prefstest::WaitForFile(held));
  EXPECT_FALSE(ReadSessionLogSettings(prefs, path, level));
  // The failed read leaves both outputs at the fixture's initial values, with no defaults filled
  // in.
  EXPECT_EQ(level, 0);
  EXPECT_EQ(path, "");
  EXPECT_EQ(Prefs(), "<no file>");
  owner.Kill();
}

// A host's whole life through tavrin-host on a machine whose files are broken or odd: the
// preference file, the admin file and the uninstall marker, the folders the data and the log
// go to, and the log file itself. Every row ends with the calls' usual answers and loses
// nothing but the broken input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/LogTestSupport.h"
#include "platform/FileSystem.h"
#include "prefs/ExpatDOMBuilder.h"
#include "prefs/PrefsTestSupport.h"
#include "prefs/PrefsWriter.h"
#include "support/HostRun.h"
#include "support/TestSupport.h"

namespace {

using prefstest::EntityBomb;
using prefstest::Repeated;
using prefstest::Utf16;

using testsupport::LogEntry;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

std::string FileOf(const std::string& body) {
  return std::string(prefstest::kDeclaration) + "<Preferences>\n" + body + "</Preferences>\n";
}

const std::string kKept = "<ProxyPort>8080</ProxyPort>\n";

// Two characters outside the Basic Multilingual Plane.
const std::string kAstral = "\xF0\x9F\x98\x80\xF0\x9D\x84\x9E";

// A path of exactly this many characters below the folder.
std::string PathOfLength(const std::string& folder, std::size_t length) {
  const std::string parent = JoinPath(folder, std::string(100, 'l'));
  return JoinPath(parent, std::string(length - parent.size() - 1, 'm'));
}

// The value of a text preference in a file, as the library reads it.
std::string Stored(const std::string& file, const std::string& name) {
  vex::PrefsWriter prefs(file, "Preferences");
  std::string value;
  prefs.GetValue(name, value, std::string("<none>"));
  return value;
}

// The calls of a life and their answers on a machine where the updater is enabled and the
// daily task cannot be looked up or was just added: these never depend on the files.
void ExpectUsualAnswers(const testsupport::HostRun& run) {
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_EQ(run.lines.size(), 5u);
  EXPECT_EQ(run.lines[0], "call=TavrinGetLibVersion status=0 major=10 minor=0 micro=0 build=1");
  EXPECT_EQ(run.lines[1], "call=TavrinIsUpdaterEnabled result=1 status=0 enabled=1");
  EXPECT_EQ(run.lines[2], "call=TavrinGetLEIDList result=1 status=0");
  EXPECT_EQ(testsupport::Field(run.lines[3], "call"), "TavrinLaunchKRONotifierOnQuitIfReqd");
  EXPECT_EQ(testsupport::Field(run.lines[3], "status"), "0");
  EXPECT_EQ(run.lines[4], "call=TavrinRelease result=1");
}

// Whether a read-only file keeps the user from writing it: Wine lets a root user write it all
// the same. Asked of a log target in a process of the user's own.
bool ReadOnlyBinds(const testsupport::BoundUser& user, const std::string& folder) {
  const std::string probe = JoinPath(folder, "probe.log");
  const std::string marker = JoinPath(folder, "probe.started");
  WriteFileBytes(probe, "\xFF\xFE");
  testsupport::SetFilePermissions(probe, testsupport::kReadOnlyPermissions);
  const int code = user.Run(testsupport::ProgramPath("tavrin_child_log"),
                            {"start-and-write", folder, "probe.log", marker, "probe"});
  testsupport::SetFilePermissions(probe, 0644);
  RemoveFile(probe);
  RemoveFile(marker);
  return code == 2;  // the target did not start
}

class BadInputsTest : public ::testing::Test {
 protected:
  void StorePrefs(const std::string& bytes) {
    CreateDirectoryRecursive(machine.DataFolder());
    WriteFileBytes(machine.PrefsFile(), bytes);
  }
  // The log's entries, starting with the session's banner.
  std::vector<LogEntry> Log(const std::string& path) {
    std::vector<LogEntry> entries;
    EXPECT_TRUE(PathExists(path)) << path;
    EXPECT_TRUE(testsupport::DecodeUpdaterLog(ReadFileBytes(path), entries));
    return entries;
  }
  void ExpectSessionLogAt(const std::string& path) {
    std::vector<LogEntry> log = Log(path);
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0].message, ">>> Novra Updater Log Begin >>>");
    EXPECT_EQ(log[2].message, "cmdline option: -logFile = " + path);
    EXPECT_EQ(log.back().message, "<<< Novra Updater Log End <<<\n\n");
  }

  testsupport::HostMachine machine;
};

}  // namespace

TEST_F(BadInputsTest, APreferenceFileThatLoadsKeepsItsValuesAndOneThatDoesNotIsLeftAsItIs) {
  struct Case {
    const char* name;
    std::string bytes;
    bool loads;
  } cases[] = {
      {"empty", "", true},
      {"not XML", "ProxyPort=8080\n", false},
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + FileOf(kKept), true},
      {"UTF-16",
       Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\" ?>\n<Preferences>\n" + kKept +
             "</Preferences>\n"),
       true},
      {"nested 100,000 deep",
       FileOf(kKept + Repeated("<d>", 100000) + Repeated("</d>", 100000) + "\n"), true},
      {"nested 100,000 deep and cut off", FileOf(kKept + Repeated("<d>", 100000)), false},
      {"an entity expansion bomb", EntityBomb(kKept), false},
      {"a second root", FileOf(kKept) + "<Preferences>\n</Preferences>\n", false},
      {"cut off inside a tag", FileOf(kKept).substr(0, 60), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::RemoveTree(machine.DataFolder());
    StorePrefs(c.bytes);
    ExpectUsualAnswers(machine.Run({"life"}));
    const std::string after = ReadFileBytes(machine.PrefsFile());
    if (c.loads) {
      // The session's defaults joined what the file held, in a file that loads again.
      EXPECT_TRUE(vex::ReaderAccepts(after));
      EXPECT_EQ(Stored(machine.PrefsFile(), "ProxyPort"), c.bytes.empty() ? "<none>" : "8080");
      EXPECT_EQ(Stored(machine.PrefsFile(), "LogLevel"), "2");
    } else {
      // Reads gave the defaults and writes failed: the file is for its writer to mend.
      EXPECT_EQ(after, c.bytes);
    }
    ExpectSessionLogAt(machine.NotificationLog());
  }
}

// A preference file that is there but cannot be read is no empty file: a life with the
// uninstall marker holding the stored token deletes nothing and writes no session value into
// it (the session has no log, its settings unread); once the file can be read, the next life
// keeps what it holds. Natively its permissions keep a host run as another user out; under
// Wine another process holds it open without read sharing.
TEST_F(BadInputsTest, APreferenceFileThatCannotBeReadIsLeftAsItIsUntilItCanBe) {
  testsupport::BoundUser user;
  if (!user.Available()) GTEST_SKIP() << "no user whom file permissions bind: " << user.Reason();
  const std::string stored = FileOf(kKept + "<uninstallts>T1</uninstallts>\n");
  StorePrefs(stored);
  CreateDirectoryRecursive(machine.InventoryFolder());
  WriteFileBytes(JoinPath(machine.InventoryFolder(), "uninstallts"), "T1\n");
  CreateDirectoryRecursive(machine.TempFolder());
  for (const std::string& folder :
       {machine.Root(), machine.LocalAppData(), JoinPath(machine.LocalAppData(), "Novra"),
        JoinPath(machine.LocalAppData(), "Novra\\KROUpdater"), machine.DataFolder(),
        machine.TempFolder()}) {
    ASSERT_TRUE(user.Own(folder)) << folder;
  }
  ASSERT_TRUE(user.Own(machine.PrefsFile()));
  {
    testsupport::UnreadableFile unreadable(machine.PrefsFile());
    ASSERT_TRUE(unreadable.Made()) << unreadable.Cause();
    SCOPED_TRACE(unreadable.Cause());
    EXPECT_EQ(user.Run(testsupport::ProgramPath("tavrin-host"), {"life"}), 0);
  }
  EXPECT_EQ(ReadFileBytes(machine.PrefsFile()), stored);
  EXPECT_EQ(testsupport::ListFolder(machine.DataFolder()),
            std::vector<std::string>{"NovraUpdaterPrefs.dat"});
  ExpectUsualAnswers(machine.Run({"life"}));
  EXPECT_EQ(Stored(machine.PrefsFile(), "ProxyPort"), "8080");
  EXPECT_EQ(Stored(machine.PrefsFile(), "uninstallts"), "T1");
  EXPECT_EQ(Stored(machine.PrefsFile(), "LogLevel"), "2");
  ExpectSessionLogAt(machine.NotificationLog());
}

TEST_F(BadInputsTest, AnAdminFileOrUninstallMarkerThatIsAFolderIsNoFile) {
  const std::string admin = JoinPath(machine.InventoryFolder(), "NovraUpdaterAdminPrefs.dat");
  const std::string marker = JoinPath(machine.InventoryFolder(), "uninstallts");
  const std::string stored = FileOf(kKept + "<uninstallts>T1</uninstallts>\n");
  for (const std::string& folder : {admin, marker}) {
    SCOPED_TRACE(folder);
    testsupport::RemoveTree(machine.InventoryFolder());
    testsupport::RemoveTree(machine.DataFolder());
    ASSERT_TRUE(CreateDirectoryRecursive(folder));
    StorePrefs(stored);
    ExpectUsualAnswers(machine.Run({"life"}));
    // Not suppressed, and no reinstallation: the user's preferences stay.
    EXPECT_EQ(Stored(machine.PrefsFile(), "ProxyPort"), "8080");
    EXPECT_EQ(Stored(machine.PrefsFile(), "uninstallts"), "T1");
    EXPECT_TRUE(testsupport::ListFolder(folder).empty());
    EXPECT_EQ(testsupport::ListFolder(machine.InventoryFolder()),
              std::vector<std::string>{folder.substr(folder.rfind('\\') + 1)});
  }
}

TEST_F(BadInputsTest, DataFoldersAndLogPathsOutsideTheBasicPlaneOrOf300Characters) {
  const std::string astralLocal = JoinPath(machine.Root(), "local " + kAstral);
  const std::string astralLog = JoinPath(machine.Root(), "log " + kAstral + ".log");
  const std::string longLog = PathOfLength(machine.Root(), 300);
  // The preference file below it would have 300 characters: no folder of that length can be
  // made, and the data folder is the temporary folder's.
  const std::string longLocal = PathOfLength(machine.Root(), 300 - 43);
  const std::string tempData = JoinPath(machine.TempFolder(), "Novra\\KROUpdater\\1.0");
  struct Case {
    const char* name;
    std::string localAppData;  // empty: the machine's
    std::string logFile;       // NotificationLogFile stored before; empty: none
    std::string logAt;         // empty: no log anywhere
    std::string dataAt;        // empty: under the local application data
  } cases[] = {
      {"a data folder outside the plane", astralLocal, "",
       JoinPath(astralLocal, "Novra\\KROUpdater\\1.0\\kroun.log")},
      {"a data folder of 300 characters", longLocal, "", JoinPath(tempData, "kroun.log"), tempData},
      {"a log file outside the plane", "", astralLog, astralLog},
      // Longer than the 260 characters the log target can name: the session has no log.
      {"a log file of 300 characters", "", longLog, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string local = c.localAppData.empty() ? machine.LocalAppData() : c.localAppData;
    testsupport::ScopedKnownFolder folder(KnownFolder::LocalAppData, local);
    if (!c.dataAt.empty()) ASSERT_TRUE(CreateDirectoryRecursive(local));
    const std::string data =
        c.dataAt.empty() ? JoinPath(local, "Novra\\KROUpdater\\1.0") : c.dataAt;
    const std::string prefs = JoinPath(data, "NovraUpdaterPrefs.dat");
    if (!c.logFile.empty()) {
      CreateDirectoryRecursive(data);
      WriteFileBytes(prefs,
                     FileOf("<NotificationLogFile>" + c.logFile + "</NotificationLogFile>\n"));
    }
    ExpectUsualAnswers(machine.Run({"life"}));
    EXPECT_EQ(Stored(prefs, "NotificationLogFile"),
              c.logFile.empty() ? JoinPath(data, "kroun.log") : c.logFile);
    if (c.logAt.empty()) {
      EXPECT_FALSE(PathExists(c.logFile));
      EXPECT_FALSE(PathExists(JoinPath(data, "kroun.log")));
    } else {
      ExpectSessionLogAt(c.logAt);
    }
    if (!c.dataAt.empty()) {
      // At most the first folder that fits, left empty.
      const std::vector<std::string> made = testsupport::ListFolder(local);
      EXPECT_TRUE(made.empty() || made == std::vector<std::string>{"Novra"});
      EXPECT_FALSE(PathExists(JoinPath(local, "Novra\\KROUpdater")));
    }
    testsupport::RemoveTree(data);
    RemoveFile(c.logFile);
  }
}

TEST_F(BadInputsTest, ALogFileThatIsReadOnlyOrAFolderIsLeftAsItIsAndTheCallsWork) {
  const std::string log = machine.NotificationLog();
  const std::string earlier = std::string("\xFF\xFE", 2) + std::string("e\0a\0r\0l\0y\0", 10);
  // A user whom the read-only file binds; the host's life runs as that user.
  testsupport::BoundUser user;
  if (!user.Available()) GTEST_SKIP() << "no user whom file permissions bind: " << user.Reason();
  struct Case {
    const char* name;
    bool folder;
  } cases[] = {{"a folder", true}, {"read-only", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::RemoveTree(machine.DataFolder());
    CreateDirectoryRecursive(machine.DataFolder());
    CreateDirectoryRecursive(machine.TempFolder());
    for (const std::string& folder :
         {machine.Root(), machine.LocalAppData(), JoinPath(machine.LocalAppData(), "Novra"),
          JoinPath(machine.LocalAppData(), "Novra\\KROUpdater"), machine.DataFolder(),
          machine.TempFolder(), machine.CommonFiles()}) {
      ASSERT_TRUE(user.Own(folder)) << folder;
    }
    if (c.folder) {
      ASSERT_TRUE(CreateDirectoryRecursive(log));
    } else {
      if (!ReadOnlyBinds(user, machine.DataFolder())) {
        GTEST_SKIP() << "a read-only file does not keep this user from writing it";
      }
      WriteFileBytes(log, earlier);
      ASSERT_TRUE(testsupport::SetFilePermissions(log, testsupport::kReadOnlyPermissions));
    }
    EXPECT_EQ(user.Run(testsupport::ProgramPath("tavrin-host"), {"life"}), 0);
    if (c.folder) {
      EXPECT_TRUE(testsupport::ListFolder(log).empty());
    } else {
      EXPECT_EQ(ReadFileBytes(log), earlier);
      EXPECT_EQ(testsupport::GetFilePermissions(log), testsupport::kReadOnlyPermissions);
      testsupport::SetFilePermissions(log, 0644);
    }
    // Nothing set aside under a dated name, and the preferences as the session writes them.
    EXPECT_EQ(testsupport::ListFolder(machine.DataFolder()),
              (std::vector<std::string>{"NovraUpdaterPrefs.dat", "kroun.log"}));
    EXPECT_EQ(Stored(machine.PrefsFile(), "NotificationLogFile"), log);
  }
}

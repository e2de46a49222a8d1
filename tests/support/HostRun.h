// tavrin-host as the end-to-end tests run it: a real process that loads the shipped
// library, with per-user folders of its own, and what it leaves behind read as a user
// would see it: its printed lines, the decoded log, the preference file.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/KnownFolders.h"
#include "support/TestSupport.h"

namespace testsupport {

struct HostRun {
  int exitCode = -1;
  std::vector<std::string> lines;  // what the host printed, one call a line
};

// A machine of the host's own for the life of the object: local application data, the
// temporary folder and the 32-bit common files (made to exist) below one temporary folder,
// and on the stand-in its own task folder. Stand-in variables set with Set are put back
// when the object goes. Nothing a run does reaches the profile of the user running tests.
class HostMachine {
 public:
  HostMachine();
  ~HostMachine();
  HostMachine(const HostMachine&) = delete;
  HostMachine& operator=(const HostMachine&) = delete;

  // Sets an environment variable for the runs that follow (empty clears it).
  void Set(const std::string& name, const std::string& value);
  HostRun Run(const std::vector<std::string>& args) const;

  std::string Root() const { return temp_.Path(); }
  std::string DataFolder() const;       // {local}\Novra\KROUpdater\1.0
  std::string PrefsFile() const;        // NovraUpdaterPrefs.dat in the data folder
  std::string NotificationLog() const;  // kroun.log in the data folder
  std::string InventoryFolder() const;  // {common files}\Novra\KROUpdaterInventory\1.0
  std::string Programs() const;         // {common files}\Novra\HASK\Qirel\TBX
  std::string Notifier() const;         // "KRO Updates Notifier.exe" there
  std::string StartupAgent() const;     // StartupAgent.exe there
  std::string TaskFolder() const { return temp_.File("tasks"); }  // the stand-in's scheduler
  std::string LocalAppData() const { return temp_.File("local"); }
  std::string TempFolder() const { return temp_.File("tmp"); }
  std::string CommonFiles() const { return temp_.File("common"); }

 private:
  testsupport::TempFolder temp_;
  std::vector<std::unique_ptr<ScopedKnownFolder>> folders_;
  std::vector<std::pair<std::string, std::string>> saved_;  // variable, old value
};

// The value of one name=value field of a printed line, or "<missing>".
std::string Field(const std::string& line, const std::string& name);

// The host takes the paths of its own OS: a stand-in path in library form starts with a
// backslash and becomes a POSIX path again.
std::string HostPath(std::string path);

// One line of the updater log with its varying fields (time stamp, thread id) checked by
// pattern and left out, so that whole logs compare with ==.
struct LogEntry {
  std::string level;  // the level name without brackets: INFO, DEBUG, ...
  std::string message;
  bool operator==(const LogEntry& other) const {
    return level == other.level && message == other.message;
  }
};
void PrintTo(const LogEntry& entry, std::ostream* out);

// Decodes a UTF-16LE log file into its entries. Fails, naming the line, when a line does not
// have the library's layout: time stamp, [level], the context fields "", "UPDATER",
// "NOTIFIER", "", "", "", a decimal thread id, the message. threads, when given, receives each
// entry's thread id, so that the lines of processes that share the log can be told apart.
::testing::AssertionResult DecodeUpdaterLog(const std::string& bytes,
                                            std::vector<LogEntry>& entries,
                                            std::vector<std::string>* threads = nullptr);

// What a host child reports of one life (tests/children/ChildLife.h) when the updater is
// enabled and nothing fails: one line per call, each after prefix.
std::string ExpectedLife(const std::string& prefix = std::string());

// Checks the report of tavrin_child_threads: each life of each thread as ExpectedLife says,
// then the releasing thread's line with no call that did not return 1, then "done". The
// releasing thread's number of calls goes to releases.
::testing::AssertionResult CheckThreadsReport(const std::string& report, int threads, int lives,
                                              long& releases);

// Checks that a decoded log is a run of whole sessions, as hosts that share it leave it: each
// begins with the begin banner and the three start lines (the log at logFile, level 2) and
// ends with the end banner, and neither banner stands anywhere else. The number of sessions
// goes to sessions.
::testing::AssertionResult CheckWholeSessions(const std::vector<LogEntry>& entries,
                                              const std::string& logFile, std::size_t& sessions);

}  // namespace testsupport

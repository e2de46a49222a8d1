/*
 * Prepares the folders and environment a host process runs in, runs it with its output captured,
 * and turns what it leaves behind into values a test can compare. HostMachine holds its folder
 * settings as long as it lives and puts the saved variables back when it goes. DecodeUpdaterLog
 * turns log bytes into entries, which CheckWholeSessions walks session by session, while
 * CheckThreadsReport holds a report against the text that ExpectedLife builds. These three return
 * a gtest result and hand their data back through reference parameters.
 */
#include "support/HostRun.h"

#include <cstdlib>
#include <regex>
#include <sstream>

#include "log/LogTestSupport.h"
#include "platform/FileSystem.h"
#include "support/ProcessOutput.h"

namespace testsupport {

HostMachine::HostMachine() {
  CreateDirectoryRecursive(CommonFiles());
  // Kept in folders_ so that each setting lasts as long as the machine, not just until the
  // constructor ends.
  folders_.push_back(
      std::make_unique<ScopedKnownFolder>(KnownFolder::LocalAppData, LocalAppData()));
  folders_.push_back(std::make_unique<ScopedKnownFolder>(KnownFolder::Temp, TempFolder()));
  folders_.push_back(
      std::make_unique<ScopedKnownFolder>(KnownFolder::CommonFilesX86, CommonFiles()));
  // The stand-in's scheduler; Windows has no such variable and keeps its own scheduler. The
  // stand-in takes the folder as a path of its OS, as it takes every variable.
  Set("TAVRIN_TASK_FOLDER", HostPath(TaskFolder()));
}

HostMachine::~HostMachine() {
  // Newest first, because a variable set twice is saved twice: going from A to B to C saves A,
  // then B, and only the reverse order ends at A.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) SetEnvironment(it->first, it->second);
}

void HostMachine::Set(const std::string& name, const std::string& value) {
  const char* old = std::getenv(name.c_str());
  // The old value is copied before SetEnvironment runs, since a change to the environment may
  // invalidate the pointer from getenv. An unset variable is saved as empty text.
  saved_.emplace_back(name, old != nullptr ? old : "");
  SetEnvironment(name, value);
}

HostRun HostMachine::Run(const std::vector<std::string>& args) const {
  HostRun run;
  // Each run of a machine uses this same file name and removes the file afterwards, so two runs of
  // one machine must not overlap.
  const std::string output = temp_.File("host-output.txt");
  run.exitCode = RunWithOutput(ProgramPath("tavrin-host"), args, output);
  std::istringstream text(ReadFileBytes(output));
  for (std::string line; std::getline(text, line);) {
    // getline takes off only the line feed, so "done\r\n" would otherwise keep its carriage
    // return. back() needs a line that is not empty.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    run.lines.push_back(line);
  }
  RemoveFile(output);
  return run;
}

std::string HostMachine::DataFolder() const {
  return JoinPath(JoinPath(JoinPath(LocalAppData(), "Novra"), "KROUpdater"), "1.0");
}
std::string HostMachine::PrefsFile() const {
  return JoinPath(DataFolder(), "NovraUpdaterPrefs.dat");
}
std::string HostMachine::NotificationLog() const { return JoinPath(DataFolder(), "kroun.log"); }
std::string HostMachine::Programs() const { return CommonFiles() + "\\Novra\\HASK\\Qirel\\TBX"; }
std::string HostMachine::Notifier() const { return Programs() + "\\KRO Updates Notifier.exe"; }
std::string HostMachine::StartupAgent() const { return Programs() + "\\StartupAgent.exe"; }
std::string HostMachine::InventoryFolder() const {
  return JoinPath(JoinPath(JoinPath(CommonFiles(), "Novra"), "KROUpdaterInventory"), "1.0");
}

// The "=" is part of the comparison, so "status" does not match "statusText=1". Fields end at
// white space, and the first match wins: "call=X status=0" gives "0" for "status".
std::string Field(const std::string& line, const std::string& name) {
  std::istringstream fields(line);
  for (std::string field; fields >> field;) {
    if (field.compare(0, name.size() + 1, name + "=") == 0) return field.substr(name.size() + 1);
  }
  return "<missing>";
}

// Only a path that begins with a backslash is rewritten: "\tmp\a" becomes "/tmp/a", while "C:\a"
// and an empty path come back unchanged.
std::string HostPath(std::string path) {
  if (!path.empty() && path[0] == '\\') {
    for (char& c : path) c = c == '\\' ? '/' : c;
  }
  return path;
}

// gtest finds this overload by its name and argument type and uses it to print entries in failure
// messages.
void PrintTo(const LogEntry& entry, std::ostream* out) {
  *out << "[" << entry.level << "] \"" << entry.message << "\"";
}

::testing::AssertionResult DecodeUpdaterLog(const std::string& bytes,
                                            std::vector<LogEntry>& entries,
                                            std::vector<std::string>* threads) {
  // "%x %X" of the C runtime's default locale, then the milliseconds.
  static const std::regex stamp(R"(\d{2}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}:\d{3})");
  static const std::regex level(R"(\[([A-Z]+)\])");
  static const std::regex threadId(R"(\d+)");
  // These are the values required of fields 2 to 7, so "UPDATER" must stand in field 3 and
  // "NOTIFIER" in field 4.
  const char* const context[] = {"", "UPDATER", "NOTIFIER", "", "", ""};
  entries.clear();
  if (threads != nullptr) threads->clear();
  int number = 0;
  for (const std::u16string& line : logtest::DecodeLines(bytes)) {
    ++number;
    std::vector<std::string> fields = logtest::SplitFields(line);
    std::smatch levelName;
    // The size is tested first because the later tests and the loop below index fields; a short
    // line stops here, and the loop does not run once fits is false.
    bool fits = fields.size() >= 10 && std::regex_match(fields[0], stamp) &&
                std::regex_match(fields[1], levelName, level) &&
                std::regex_match(fields[8], threadId);
    for (int i = 0; fits && i < 6; ++i) fits = fields[2 + i] == context[i];
    if (!fits) {
      return ::testing::AssertionFailure()
             << "log line " << number << " has not the log's layout: " << WideToUtf8(line);
    }
    // A message may hold the separator itself.
    std::string message = fields[9];
    // A message "a | b" arrives as fields 9 and 10 and is joined again here.
    for (std::size_t i = 10; i < fields.size(); ++i) message += " | " + fields[i];
    // levelName refers to the text in fields[1], so the level is copied out while fields still
    // lives.
    entries.push_back({levelName[1].str(), message});
    if (threads != nullptr) threads->push_back(fields[8]);
  }
  return ::testing::AssertionSuccess();
}

std::string ExpectedLife(const std::string& prefix) {
  return prefix + "call=TavrinGetLibVersion status=0 version=10.0.0 build=1\n" + prefix +
         "call=TavrinIsUpdaterEnabled result=1 status=0 enabled=1\n" + prefix +
         "call=TavrinGetLEIDList result=1 status=0\n" + prefix +
         "call=TavrinLaunchKRONotifierOnQuitIfReqd result=1 status=0\n" + prefix +
         "call=TavrinRelease result=1\n";
}

::testing::AssertionResult CheckThreadsReport(const std::string& report, int threads, int lives,
                                              long& releases) {
  // The order is fixed: with 2 threads and 2 lives, both lives of thread 0 must come before those
  // of thread 1.
  std::string expected;
  for (int thread = 0; thread < threads; ++thread) {
    for (int life = 0; life < lives; ++life) {
      expected +=
          ExpectedLife("thread=" + std::to_string(thread) + " life=" + std::to_string(life) + " ");
    }
  }
  // Stays -1 on each failure return, so a caller can tell it from a real count.
  releases = -1;
  const std::string::size_type releaseLine = report.rfind("releases=");
  if (releaseLine == std::string::npos || report.compare(0, releaseLine, expected) != 0) {
    return ::testing::AssertionFailure() << "the lives' calls differ:\n" << report;
  }
  const std::string rest = report.substr(releaseLine);
  const std::string::size_type end = rest.find('\n');
  const std::string line = rest.substr(0, end);
  // After the releases line just "done\n" may follow. For "releases=12 other=0\ndone\n" the check
  // passes and releases becomes 12.
  if (end == std::string::npos || rest.substr(end + 1) != "done\n" || Field(line, "other") != "0") {
    return ::testing::AssertionFailure() << "the report ends in " << rest;
  }
  releases = std::stol(Field(line, "releases"));
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult CheckWholeSessions(const std::vector<LogEntry>& entries,
                                              const std::string& logFile, std::size_t& sessions) {
  const LogEntry begin{"INFO", ">>> Novra Updater Log Begin >>>"};
  const LogEntry end{"INFO", "<<< Novra Updater Log End <<<\n\n"};
  const std::vector<LogEntry> start = {begin,
                                       {"INFO", "Application Version: 10.0.0.1"},
                                       {"INFO", "cmdline option: -logFile = " + logFile},
                                       {"INFO", "cmdline option: -logLevel = 2"}};
  // An empty log succeeds with 0 sessions, so a caller that expects some must look at the count
  // too.
  sessions = 0;
  std::size_t i = 0;
  while (i < entries.size()) {
    ++sessions;
    for (const LogEntry& expected : start) {
      // The bound is tested first because the log may end within the opening entries.
      if (i >= entries.size() || !(entries[i] == expected)) {
        return ::testing::AssertionFailure() << "session " << sessions << ": log entry " << i + 1
                                             << " is not \"" << expected.message << "\"";
      }
      ++i;
    }
    while (i < entries.size() && !(entries[i] == end)) {
      // A second begin banner before the end banner means that two sessions are mixed or one was
      // cut off.
      if (entries[i] == begin) {
        return ::testing::AssertionFailure()
               << "session " << sessions << " begins again at log entry " << i + 1;
      }
      ++i;
    }
    // The loop above stops at the end banner or at the end of the log; this tells the two apart
    // before the banner is stepped over.
    if (i == entries.size()) {
      return ::testing::AssertionFailure() << "session " << sessions << " has no end banner";
    }
    ++i;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace testsupport

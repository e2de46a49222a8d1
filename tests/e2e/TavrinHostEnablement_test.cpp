// TavrinIsUpdaterEnabled end to end: tavrin-host loads the shipped library on a machine of
// its own, and the run is judged by what a user sees: the printed outcome, the log, the
// preference file, and an inventory folder that nothing was written to.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "prefs/AdminPrefsTestSupport.h"
#include "support/HostRun.h"
#include "support/WindowsMachine.h"

namespace {

using adminprefstest::AdminFileText;
using testsupport::LogEntry;

// RunRow compares log entries whole, level and text together, so the spelling and spacing in these
// strings have to match what the library writes, character for character.
const LogEntry kEntry{"DEBUG", "Tavrin : Stepped into << TavrinIsUpdaterEnabled >> call."};
const LogEntry kReadError{
    "INFO",
    "Error: TavrinIsUpdaterSuppressed - Failed to get admin preferences for updater suppression"};
const LogEntry kSuppressed{"DEBUG", "TavrinIsUpdaterSuppressed : UpdaterIsSuppressed."};
const LogEntry kNotSuppressed{
    "DEBUG",
    "Updater is not suppressed.. Chekcing for Vista if UAC is disblaed for non-admin users"};
const LogEntry kNonAdmin{"DEBUG", "Non-admin user on Vista.. Checking for UAC now.."};
const LogEntry kUacOff{"DEBUG", "UAC is disbled."};
const LogEntry kDisabled{"DEBUG", "TavrinIsUpdaterSuppressed : Updater Is Disabled."};
const LogEntry kEnabled{"DEBUG", "TavrinIsUpdaterSuppressed : Updater Is Enabled."};
// The logged value is the call's result, not the updater's state: a suppressed run ends with 1
// although it prints enabled=0, and an unreadable admin file ends with 0 although it prints
// enabled=1.
const LogEntry kReturned1{
    "DEBUG", "Tavrin : Returning from << TavrinIsUpdaterEnabled >> call with return value -  = 1"};
const LogEntry kReturned0{
    "DEBUG", "Tavrin : Returning from << TavrinIsUpdaterEnabled >> call with return value -  = 0"};

// Each sequence is in the order the entries are expected in the log. Objects at namespace scope in
// one file are initialized in order of definition, and the vectors copy the entries as
// kAdminFileRows later copies the vectors, so entries, vectors and rows have to stay in this
// order.
const std::vector<LogEntry> kEnabledLines = {kEntry, kNotSuppressed, kEnabled, kReturned1};
const std::vector<LogEntry> kSuppressedLines = {kEntry, kSuppressed, kReturned1};
const std::vector<LogEntry> kUnreadableLines = {kEntry, kReadError, kReturned0};
const std::vector<LogEntry> kUacOffLines = {kEntry,  kNotSuppressed, kNonAdmin,
                                            kUacOff, kDisabled,      kReturned0};

struct Row {
  const char* name;
  // Name and value pairs, passed to HostMachine::Set before the run; an empty list leaves the
  // machine's defaults.
  std::vector<std::pair<std::string, std::string>> machine;  // stand-in variables
  const char* adminElements;                                 // null: no admin file
  bool lockHeld;  // another process holds the admin file's lock throughout the run
  // The first line of the host's output; the release line after it is the same for every row and
  // is added in RunRow.
  const char* printed;
  // Only the entries between the log's opening lines and its end line, which RunRow supplies.
  std::vector<LogEntry> decision;
};

// The user's preferences ask for threshold 3, so the decision's every line is in the log.
std::string UserPrefs(const testsupport::HostMachine& machine) {
  // The text depends only on the machine, so RunRow can call this once to write the file and again
  // after the run to check that the file still holds the same bytes.
  return std::string(prefstest::kDeclaration) + "<Preferences>\n<NotificationLogFile>" +
         machine.NotificationLog() + "</NotificationLogFile>\n<LogLevel>3</LogLevel>\n" +
         "</Preferences>\n";
}

// One run of "is-enabled release" on a machine that the row describes.
void RunRow(const Row& row) {
  // A failed ASSERT below leaves this function only, and the caller's loop goes on to the next
  // row; the trace tells which row a failure belongs to.
  SCOPED_TRACE(row.name);
  testsupport::HostMachine machine;
  for (const auto& [name, value] : row.machine) machine.Set(name, value);
  const std::string adminFile = machine.InventoryFolder() + "\\NovraUpdaterAdminPrefs.dat";
  // With null, neither the folder nor the file is made here, so the snapshots also show whether
  // the host creates anything in their place.
  if (row.adminElements != nullptr) {
    ASSERT_TRUE(CreateDirectoryRecursive(machine.InventoryFolder()));
    testsupport::WriteFileBytes(adminFile, AdminFileText(row.adminElements));
  }
  ASSERT_TRUE(CreateDirectoryRecursive(machine.DataFolder()));
  testsupport::WriteFileBytes(machine.PrefsFile(), UserPrefs(machine));
  // Declared outside the block so that the child object lives past the host's run, and after
  // machine so that it is destroyed first on every way out.
  std::unique_ptr<testsupport::ChildProcess> holder;
  if (row.lockHeld) {
    const std::string marker = machine.Root() + "\\held";
    holder.reset(
        new testsupport::ChildProcess(prefstest::ChildProgram(), {"lock-hold", adminFile, marker}));
    ASSERT_TRUE(holder->Started());
    // A started child may not hold the lock yet. Without this wait the host could read the file
    // first, find Suppressed 1 and print status=27 instead of the expected status=1.
    ASSERT_TRUE(prefstest::WaitForFile(marker));
  }
  // Taken after the admin file is written, so the test's own file is in both snapshots and any
  // difference comes from later.
  const auto inventoryBefore = adminprefstest::Snapshot(machine.CommonFiles());

  testsupport::HostRun run = machine.Run({"is-enabled", "release"});
  // The exit code is 0 even for rows whose call prints result=0; a failed decision shows in the
  // printed line alone.
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.lines, (std::vector<std::string>{row.printed, "call=TavrinRelease result=1"}));

  // The full log is four opening entries, the row's decision and one end entry: nine in all for
  // kEnabledLines. The logFile and logLevel entries repeat the values UserPrefs wrote.
  std::vector<LogEntry> expected = {
      {"INFO", ">>> Novra Updater Log Begin >>>"},
      {"INFO", "Application Version: 10.0.0.1"},
      {"INFO", "cmdline option: -logFile = " + machine.NotificationLog()},
      {"INFO", "cmdline option: -logLevel = 3"}};
  expected.insert(expected.end(), row.decision.begin(), row.decision.end());
  expected.push_back({"INFO", "<<< Novra Updater Log End <<<\n\n"});
  std::vector<LogEntry> log;
  ASSERT_TRUE(
      testsupport::DecodeUpdaterLog(testsupport::ReadFileBytes(machine.NotificationLog()), log));
  // Comparing whole vectors makes an extra, missing or reordered entry fail the row, not just a
  // wrong one.
  EXPECT_EQ(log, expected);
  EXPECT_EQ(testsupport::ReadFileBytes(machine.PrefsFile()), UserPrefs(machine));
  EXPECT_EQ(adminprefstest::Snapshot(machine.CommonFiles()), inventoryBefore);
}

// The rows that depend on the admin file alone, run in both builds on the machine as it is
// (under Wine an administrator on Windows 7; the stand-in's defaults the same).
const Row kAdminFileRows[] = {
    {"no admin file",
     {},
     nullptr,
     false,
     "call=TavrinIsUpdaterEnabled result=1 status=0 enabled=1",
     kEnabledLines},
    {"suppressed",
     {},
     "<Suppressed>1</Suppressed>\n",
     false,
     "call=TavrinIsUpdaterEnabled result=1 status=27 enabled=0",
     kSuppressedLines},
    {"not suppressed",
     {},
     "<Suppressed>0</Suppressed>\n",
     false,
     "call=TavrinIsUpdaterEnabled result=1 status=0 enabled=1",
     kEnabledLines},
    {"empty Suppressed",
     {},
     "<Suppressed></Suppressed>\n",
     false,
     "call=TavrinIsUpdaterEnabled result=1 status=0 enabled=1",
     kEnabledLines},
    {"the word true",
     {},
     "<Suppressed>true</Suppressed>\n",
     false,
     "call=TavrinIsUpdaterEnabled result=0 status=1 enabled=1",
     kUnreadableLines},
    {"admin file locked by another process",
     {},
     "<Suppressed>1</Suppressed>\n",
     true,
     "call=TavrinIsUpdaterEnabled result=0 status=1 enabled=1",
     kUnreadableLines},
};

}  // namespace

TEST(TavrinHostEnablement, EachAdminFileGivesItsOutcomeAndLeavesTheInventoryAlone) {
  for (const Row& row : kAdminFileRows) RunRow(row);
}

#ifdef _WIN32
// Wine reports Windows XP to the host; its user is an administrator there too.
TEST(TavrinHostEnablement, OnWindowsXpTheUpdaterIsEnabled) {
  testsupport::ScopedWindowsXp xp("tavrin-host.exe");
  // The expected outcome equals that of the "no admin file" row, so if the version were not set
  // the run could still pass without having tested XP.
  ASSERT_TRUE(xp.Set());
  RunRow({"Windows XP",
          {},
          nullptr,
          false,
          "call=TavrinIsUpdaterEnabled result=1 status=0 enabled=1",
          kEnabledLines});
}
#else
// The stand-in plays any machine.
TEST(TavrinHostEnablement, EachMachineGivesItsOutcome) {
  using Vars = std::vector<std::pair<std::string, std::string>>;
  const Vars nonAdmin7 = {{"TAVRIN_OS_VERSION", "6.1.7601"}, {"TAVRIN_USER_IS_ADMIN", "0"}};
  // Takes vars by value, so each call extends its own copy and nonAdmin7 can be reused by the next
  // row.
  auto with = [](Vars vars, const char* lua) {
    vars.emplace_back("TAVRIN_ENABLE_LUA", lua);
    return vars;
  };
  // Neighbouring rows differ in few conditions to show the order of the decision. Suppression wins
  // over the UAC rule (status 27, not 28); the rule is not reached on 5.1 or for an administrator;
  // and for a non-administrator on 6.1, a missing or unreadable EnableLUA counts like 0, while 1
  // leaves the updater enabled.
  const Row rows[] = {
      {"suppressed where the UAC rule would disable it", with(nonAdmin7, "0"),
       "<Suppressed>1</Suppressed>\n", false,
       "call=TavrinIsUpdaterEnabled result=1 status=27 enabled=0", kSuppressedLines},
      {"XP, non-administrator, no EnableLUA",
       {{"TAVRIN_OS_VERSION", "5.1.2600"},
        {"TAVRIN_USER_IS_ADMIN", "0"},
        {"TAVRIN_ENABLE_LUA", "missing"}},
       nullptr,
       false,
       "call=TavrinIsUpdaterEnabled result=1 status=0 enabled=1",
       kEnabledLines},
      {"Windows 7, non-administrator, EnableLUA 0", with(nonAdmin7, "0"), nullptr, false,
       "call=TavrinIsUpdaterEnabled result=0 status=28 enabled=0", kUacOffLines},
      {"Windows 7, non-administrator, EnableLUA missing", with(nonAdmin7, "missing"), nullptr,
       false, "call=TavrinIsUpdaterEnabled result=0 status=28 enabled=0", kUacOffLines},
      {"Windows 7, non-administrator, EnableLUA unreadable", with(nonAdmin7, "x"), nullptr, false,
       "call=TavrinIsUpdaterEnabled result=0 status=28 enabled=0", kUacOffLines},
      {"Windows 7, non-administrator, EnableLUA 1",
       with(nonAdmin7, "1"),
       "<Suppressed>0</Suppressed>\n",
       false,
       "call=TavrinIsUpdaterEnabled result=1 status=0 enabled=1",
       {kEntry, kNotSuppressed, kNonAdmin, kEnabled, kReturned1}},
      {"Windows 10, administrator, EnableLUA 0",
       {{"TAVRIN_OS_VERSION", "10.0.19045"},
        {"TAVRIN_USER_IS_ADMIN", "1"},
        {"TAVRIN_ENABLE_LUA", "0"}},
       nullptr,
       false,
       "call=TavrinIsUpdaterEnabled result=1 status=0 enabled=1",
       kEnabledLines},
  };
  for (const Row& row : rows) RunRow(row);
}
#endif

// Without common program files the admin preferences cannot be made: status 1, and nothing
// is created where the folder should be.
TEST(TavrinHostEnablement, WithoutCommonProgramFilesTheDecisionFails) {
  testsupport::HostMachine machine;
  const std::string missing = machine.Root() + "\\no-common-files";
  // Has to be in place before Run and stay alive through it; the path it points to is deliberately
  // never created.
  testsupport::ScopedKnownFolder common(KnownFolder::CommonFilesX86, missing);
  // Without the "release" argument the host prints a single line, so no TavrinRelease line is
  // expected.
  testsupport::HostRun run = machine.Run({"is-enabled"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.lines,
            std::vector<std::string>{"call=TavrinIsUpdaterEnabled result=0 status=1 enabled=1"});
  EXPECT_FALSE(PathExists(missing));
}

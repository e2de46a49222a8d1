// tavrin-host diagnose end to end: on machines of their own, the report tells what the
// library sees, and the run leaves every file as it was and the scheduler's tasks alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/FileSystem.h"
#include "prefs/AdminPrefsTestSupport.h"
#include "prefs/NovraUpdaterPrefs.h"
#include "prefs/PrefsTestSupport.h"
#include "support/HostRun.h"

namespace {

using ::testing::Contains;
using testsupport::HostRun;

// The rows of the library's table of exports.
constexpr int kExportCount = 0
#define TAVRIN_EXPORT(Ordinal, Name, Shape) +1
#include "api/ExportTable.def"
    ;

// The first life and the diagnosis lie 47 hours 44 minutes apart: more than one daily period, less
// than two. That makes the daily check missed in the row that starts with a life, so moving either
// moment can change that row's expected missed and due lines.
const char kFirstLife[] = "2026-03-06T10:15:42";
const char kDiagnosed[] = "2026-03-08T10:00:00";

// A user's machine: the profile's local application data is there, as on Windows. The
// stand-in plays a fixed user and, for each run, the moment it is given.
class DiagnosedMachine : public testsupport::HostMachine {
 public:
  // The user and domain are fixed because they become part of the task names, as in
  // "NovraKROUpdater-1.0-CORP-alice". No notifier or StartupAgent is put in place here, and Common
  // relies on that when it expects both to be absent.
  DiagnosedMachine() {
    CreateDirectoryRecursive(LocalAppData());
    Set("TAVRIN_USER_NAME", "alice");
    Set("TAVRIN_LOGON_DOMAIN", "CORP");
  }
  // The moment has to be set before Run, since the host reads it from what Set prepared.
  HostRun RunAt(const std::string& moment, const std::vector<std::string>& args) {
    Set("TAVRIN_LOCAL_TIME", moment);
    return Run(args);
  }
  // Only the declaration and the opening tag are supplied. The caller writes the closing
  // </Preferences> itself, which lets a row leave it out to get a file that does not parse.
  void WritePrefs(const std::string& elements) const {
    CreateDirectoryRecursive(DataFolder());
    testsupport::WriteFileBytes(
        PrefsFile(), std::string(prefstest::kDeclaration) + "<Preferences>\n" + elements);
  }
  // Every file and folder a run could change: the machine's own folders, and under Windows
  // the scheduler's task folders of both generations.
  std::map<std::string, std::string> Snapshot() const {
    // Comparing two of these maps shows a path that was added, removed or given other bytes. The
    // root's name goes in front of each path, so equal paths under two roots stay separate
    // entries.
    std::map<std::string, std::string> files;
    std::vector<std::pair<std::string, std::string>> roots = {{"machine", Root()}};
#ifdef _WIN32
    // These folders lie outside the machine's root, so a task that a run added or removed would
    // not show in the root's own entries.
    roots.emplace_back("tasks 2.0", "C:\\windows\\system32\\tasks");
    roots.emplace_back("tasks 1.0", "C:\\windows\\Tasks");
#endif
    for (const auto& [name, folder] : roots) {
      for (const auto& [path, bytes] : adminprefstest::Snapshot(folder)) {
        files[name + ":" + path] = bytes;
      }
    }
    return files;
  }
};

// The lines under one heading of the report.
std::vector<std::string> SectionOf(const HostRun& run, const std::string& heading) {
  // A line that starts with a bracket ends the section before it and opens the wanted one only on
  // an exact match. A missing heading gives an empty list, so a Contains check on it fails. Log
  // entries are printed behind "line: ", so a bracket in their text is not taken for a heading.
  std::vector<std::string> lines;
  bool inside = false;
  for (const std::string& line : run.lines) {
    if (!line.empty() && line.front() == '[') {
      inside = line == "[" + heading + "]";
    } else if (inside) {
      lines.push_back(line);
    }
  }
  return lines;
}

bool StartsWith(const std::string& text, const std::string& start) {
  // Comparing from position 0 is valid for a text shorter than the start too: the compared part is
  // cut to the text's length and the result is then unequal.
  return text.compare(0, start.size(), start) == 0;
}

// The line is compared whole, within its own section. "LogLevel: 2" therefore does not match
// "LogLevel: 2 (default)", which is how rows tell a stored value from a default one.
struct Expected {
  std::string heading;
  std::string line;
};

// prepare runs before the first snapshot and expected after the diagnosis. expected takes the
// machine because the paths in the report depend on its root. prepare returns void, which the
// ASSERT macros used inside it require.
struct Row {
  const char* name;
  std::function<void(DiagnosedMachine&)> prepare;
  std::function<std::vector<Expected>(const DiagnosedMachine&)> expected;
};

// These lines must hold on every machine in kRows, whatever its files. Whether the data and
// inventory folders exist differs by row, so that is left to the rows. The export count comes from
// the table itself, one for each row, and follows it when an export is added.
std::vector<Expected> Common(const DiagnosedMachine& m) {
  return {{"Library", "version: 10.0.0.1"},
          {"Library", "loads: yes"},
          {"Library", "exports: all " + std::to_string(kExportCount)},
          {"Machine", "administrator: yes"},
          {"Locations", "data folder: " + m.DataFolder()},
          {"Locations", "inventory folder: " + m.InventoryFolder()},
          {"Locations", "StartupAgent exists: no"},
          {"Locations", "notifier exists: no"},
          {"User preferences", "file: " + m.PrefsFile()},
          {"Admin preferences", "file: " + m.InventoryFolder() + "\\NovraUpdaterAdminPrefs.dat"},
          {"Log", "file: " + m.NotificationLog()}};
}

// The first list is taken by value, so shared lists such as kEnabled stay unchanged. Nothing is
// replaced: when two lists name the same key with different values, both lines are demanded and
// the row fails.
std::vector<Expected> With(std::vector<Expected> lines, const std::vector<Expected>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

// The suppressed row must leave this list out, since it expects "enabled: no". Broken or absent
// user preferences do not change the decision, so those rows include it.
const std::vector<Expected> kEnabled = {
    {"Enablement", "enabled: yes"},
    {"Enablement", "status: 0"},
    {"Enablement",
     "rule: none: not suppressed, and not a non-administrator on Vista or later with UAC off"}};

// What the report shows when no value can be taken from the preference file: it is absent, a
// folder is in its place, or it does not parse. An empty LastDateCheck counts as missed and due
// now, with nothing to repair.
const std::vector<Expected> kNoPrefsValues = {
    {"User preferences", "IsScheduledTaskAdded: 0 (default)"},
    {"User preferences", "IsScheduledTaskNeeded: 1 (default)"},
    {"User preferences", "UpdaterPrefSchedCheckFreq: 0 (default)"},
    {"User preferences", "LastDateCheck: (default: empty)"},
    {"User preferences", "uninstallts: (default: empty)"},
    {"User preferences", "UpdaterDailyScheduledTimeHH: 2 (default)"},
    {"User preferences", "UpdaterDailyScheduledTimeMM: 0 (default)"},
    {"User preferences", "LogLevel: 2 (default)"},
    {"Missed check", "missed: yes"},
    {"Missed check", "rule: LastDateCheck holds no date and time"},
    {"Missed check", "due: now"},
    {"Missed check", "repair: none"}};

const Row kRows[] = {
    {"fresh", [](DiagnosedMachine&) {},
     [](const DiagnosedMachine& m) {
       // Together with the unchanged snapshot, the "no" lines show that diagnosing a fresh machine
       // creates neither the folders, the preference file nor the log.
       return With(
           With(With(Common(m), kEnabled), kNoPrefsValues),
           {{"Locations", "data folder exists: no"},
            {"Locations", "inventory folder exists: no"},
            {"User preferences", "file exists: no"},
            {"User preferences", "parses: no file"},
            {"User preferences", "NotificationLogFile: " + m.NotificationLog() + " (default)"},
            {"Admin preferences", "file exists: no"},
            {"Admin preferences", "parses: no file"},
            {"Admin preferences", "Suppressed: 0 (default)"},
            {"User preferences", "uninstall marker: " + m.InventoryFolder() + "\\uninstallts"},
            {"User preferences", "uninstall marker exists: no"},
            {"Log", "level: 2"},
            {"Log", "exists: no"}});
     }},
    {"after a first life",
     [](DiagnosedMachine& m) { EXPECT_EQ(m.RunAt(kFirstLife, {"life"}).exitCode, 0); },
     [](const DiagnosedMachine& m) {
       // This first list holds on both platforms. NotificationLogFile and LogLevel carry no
       // "(default)" here because the life stored them. For the same reason kNoPrefsValues cannot
       // be used in this row. The native additions follow from the dates: the check of
       // 2026-03-06T10:15:42 plus one day, with the seconds dropped, is due 2026-03-07T10:15:00,
       // before the diagnosis.
       std::vector<Expected> lines =
           With(With(Common(m), kEnabled),
                {{"Locations", "data folder exists: yes"},
                 {"User preferences", "file exists: yes"},
                 {"User preferences", "parses: yes"},
                 {"User preferences", "NotificationLogFile: " + m.NotificationLog()},
                 {"User preferences", "LogLevel: 2"},
                 {"Log", "exists: yes"},
                 {"Log", "level: 2"}});
#ifndef _WIN32
       // Under Wine the daily task cannot be added, so nothing of it is recorded.
       lines = With(lines, {{"User preferences", std::string("LastDateCheck: ") + kFirstLife},
                            {"User preferences", "IsScheduledTaskAdded: 1"},
                            {"User preferences", "IsScheduledTaskNeeded: 0"},
                            {"Missed check", std::string("local time: ") + kDiagnosed},
                            {"Missed check", "period: a day (0)"},
                            {"Missed check", "missed: yes"},
                            {"Missed check", "rule: one period or more since the last check"},
                            {"Missed check", "due: 2026-03-07T10:15:00"}});
#endif
       return lines;
     }},
    {"suppressed",
     [](DiagnosedMachine& m) {
       // The admin file's folder does not exist on a new machine, so it is made first. That is
       // also why this row expects "inventory folder exists: yes".
       ASSERT_TRUE(CreateDirectoryRecursive(m.InventoryFolder()));
       testsupport::WriteFileBytes(m.InventoryFolder() + "\\NovraUpdaterAdminPrefs.dat",
                                   adminprefstest::AdminFileText("<Suppressed>1</Suppressed>\n"));
     },
     [](const DiagnosedMachine& m) {
       // Result 1 with status 27 means the question was answered and the answer is no; it is not a
       // failed decision.
       return With(
           Common(m),
           {{"Enablement", "enabled: no"},
            {"Enablement", "result: 1"},
            {"Enablement", "status: 27"},
            {"Enablement", "rule: Suppressed: the machine's administrator suppressed the updater"},
            {"Enablement", "facts: Suppressed yes"},
            {"Locations", "inventory folder exists: yes"},
            {"Admin preferences", "file exists: yes"},
            {"Admin preferences", "parses: yes"},
            {"Admin preferences", "Suppressed: 1"}});
     }},
    {"a future LastDateCheck and a LogLevel that is no number",
     [](DiagnosedMachine& m) {
       // Frequency 1 is a week, so the due date is 9000-01-01 plus seven days, 9000-01-08, at the
       // same hour. A last check after the local time counts as less than one period ago, hence
       // not missed. The unreadable level is shown with its text and means no log.
       m.WritePrefs(
           "<LastDateCheck>9000-01-01T08:00:00</LastDateCheck>\n"
           "<UpdaterPrefSchedCheckFreq>1</UpdaterPrefSchedCheckFreq>\n"
           "<LogLevel>abc</LogLevel>\n</Preferences>\n");
     },
     [](const DiagnosedMachine& m) {
       return With(With(Common(m), kEnabled),
                   {{"User preferences", "parses: yes"},
                    {"User preferences", "LastDateCheck: 9000-01-01T08:00:00"},
                    {"User preferences", "UpdaterPrefSchedCheckFreq: 1"},
                    {"Missed check", "period: a week (1)"},
                    {"Missed check", "missed: no"},
                    {"Missed check", "rule: less than one period since the last check"},
                    {"Missed check", "due: 9000-01-08T08:00:00"},
                    {"User preferences", "LogLevel: abc (unreadable)"},
                    {"Log", "level: unreadable: no log"}});
     }},
    {"a new uninstall token",
     [](DiagnosedMachine& m) {
       // The stored token T1 and the marker's T2 differ, so a reset is due. The file must still be
       // there afterwards, and its level 3 is still what the report shows, because the reset
       // belongs to the next session and not to the diagnosis.
       m.WritePrefs("<uninstallts>T1</uninstallts>\n<LogLevel>3</LogLevel>\n</Preferences>\n");
       ASSERT_TRUE(CreateDirectoryRecursive(m.InventoryFolder()));
       // The line feed is not part of the token: the report is expected to show "T2".
       testsupport::WriteFileBytes(m.InventoryFolder() + "\\uninstallts", "T2\n");
     },
     [](const DiagnosedMachine& m) {
       return With(With(Common(m), kEnabled),
                   {{"User preferences", "uninstallts: T1"},
                    {"User preferences", "LogLevel: 3"},
                    {"User preferences", "uninstall marker exists: yes"},
                    {"User preferences", "uninstall token: T2"},
                    {"User preferences", "reset due: yes: the next session discards the file"},
                    {"Log", "level: 3"}});
     }},
    // Installers write UTF-16 as readily as 8-bit text: the marker is read by its mark.
    {"a UTF-16 uninstall marker holding the stored token",
     [](DiagnosedMachine& m) {
       m.WritePrefs("<uninstallts>T1</uninstallts>\n<LogLevel>3</LogLevel>\n</Preferences>\n");
       ASSERT_TRUE(CreateDirectoryRecursive(m.InventoryFolder()));
       // The length is given because the text holds zero bytes, and without it the string would
       // end at the first one. It counts two bytes for the mark and two each for T, 1, carriage
       // return and line feed: 10. The literal is split after "T\0" because a 1 straight after \0
       // would be read as part of the octal escape.
       testsupport::WriteFileBytes(m.InventoryFolder() + "\\uninstallts", std::string("\xFF\xFET\0"
                                                                                      "1\0\r\0\n\0",
                                                                                      10));
     },
     [](const DiagnosedMachine& m) {
       return With(With(Common(m), kEnabled), {{"User preferences", "uninstallts: T1"},
                                               {"User preferences", "uninstall marker exists: yes"},
                                               {"User preferences", "uninstall token: T1"},
                                               {"User preferences", "reset due: no"}});
     }},
    {"an uninstall token the file cannot store",
     [](DiagnosedMachine& m) {
       m.WritePrefs("<uninstallts>T1</uninstallts>\n<LogLevel>3</LogLevel>\n</Preferences>\n");
       ASSERT_TRUE(CreateDirectoryRecursive(m.InventoryFolder()));
       // The literal is split so that the 2 is a character of its own and not a third digit of the
       // hex escape. The token is T, the control character 1, and 2, which the report writes as
       // T\x012.
       testsupport::WriteFileBytes(m.InventoryFolder() + "\\uninstallts",
                                   "T\x01"
                                   "2\n");
     },
     [](const DiagnosedMachine& m) {
       // The token differs from T1, which would otherwise make a reset due. Since the file cannot
       // hold it, the stored token could not come to match the marker, so the difference must not
       // count.
       return With(With(Common(m), kEnabled),
                   {{"User preferences", "uninstallts: T1"},
                    {"User preferences", "uninstall marker exists: yes"},
                    {"User preferences", "uninstall token: T\\x012"},
                    {"User preferences",
                     "reset due: no: the file cannot store the token, so it is not acted on"}});
     }},
    {"a folder where the preference file belongs",
     [](DiagnosedMachine& m) { ASSERT_TRUE(CreateDirectoryRecursive(m.PrefsFile())); },
     [](const DiagnosedMachine& m) {
       // A folder at the file's path counts as no file and gives the defaults, but the report
       // names the folder as the reason so that it can be told from a fresh machine.
       return With(With(With(Common(m), kEnabled), kNoPrefsValues),
                   {{"User preferences", "file exists: no: a folder is there"},
                    {"User preferences", "parses: no: a folder, not a file"}});
     }},
    {"a folder where the admin preference file belongs",
     [](DiagnosedMachine& m) {
       // Creating the path recursively also makes the inventory folder above it, so only the last
       // part stands where the file belongs.
       ASSERT_TRUE(CreateDirectoryRecursive(m.InventoryFolder() + "\\NovraUpdaterAdminPrefs.dat"));
     },
     [](const DiagnosedMachine& m) {
       return With(Common(m), {{"Admin preferences", "file exists: no: a folder is there"},
                               {"Admin preferences", "parses: no: a folder, not a file"},
                               {"Admin preferences", "Suppressed: 0 (default)"}});
     }},
    {"a preference file that does not parse",
     [](DiagnosedMachine& m) { m.WritePrefs("<LogLevel>3</LogLevel>\n<Unclosed>\n"); },
     [](const DiagnosedMachine& m) {
       // The text stores level 3 before the unclosed element, yet kNoPrefsValues expects
       // "LogLevel: 2 (default)": nothing is taken from the part that came before the error.
       return With(With(With(Common(m), kEnabled), kNoPrefsValues),
                   {{"User preferences", "file exists: yes"}, {"User preferences", "parses: no"}});
     }},
};

// The whole list is compared, so a section that is added, dropped, repeated or moved in the report
// has to be changed here as well.
const std::vector<std::string> kHeadings = {
    "[Library]",           "[Machine]", "[Enablement]",   "[Locations]", "[User preferences]",
    "[Admin preferences]", "[Tasks]",   "[Missed check]", "[Log]"};

}  // namespace

TEST(TavrinHostDiagnose, EachMachineIsReportedAsTheLibrarySeesItAndNothingChanges) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    // A new machine for each row keeps the files and tasks of one row out of the next row's
    // report.
    DiagnosedMachine machine;
    row.prepare(machine);
    // Taken after prepare, so the row's own files count as the starting state, and before the run,
    // so that whatever the diagnosis writes shows as a difference.
    const auto before = machine.Snapshot();

    HostRun run = machine.RunAt(kDiagnosed, {"diagnose"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(machine.Snapshot(), before);

    // Headings in a fixed order, every other line "name: value".
    std::vector<std::string> headings;
    // The value may be empty, so "line: " passes, but the colon and the space must be there. An
    // empty line matches neither this nor a heading and fails the test.
    static const std::regex entry(R"([A-Za-z][A-Za-z ]*: .*)");
    for (const std::string& line : run.lines) {
      if (!line.empty() && line.front() == '[') {
        headings.push_back(line);
      } else {
        EXPECT_TRUE(std::regex_match(line, entry)) << line;
      }
    }
    EXPECT_EQ(headings, kHeadings);
    // Each expected line must be present, in any order. Further lines in a section are allowed, so
    // a row names only what matters for its machine.
    for (const Expected& e : row.expected(machine)) {
      EXPECT_THAT(SectionOf(run, e.heading), Contains(e.line)) << e.heading;
    }

    // The tasks as "tasks" shows them; that run too leaves the scheduler as it was.
    HostRun tasks = machine.RunAt(kDiagnosed, {"tasks"});
    std::vector<std::string> listed;
    for (const std::string& line : tasks.lines) listed.push_back("task: " + line);
    EXPECT_EQ(SectionOf(run, "Tasks"), listed);
    // The daily and the fallback task are listed whether present or not. The count keeps the
    // comparison above from passing with two empty lists.
    EXPECT_EQ(listed.size(), 2u);
  }
}

// The report walks the file's declaration: every key shows, whichever the library uses.
TEST(TavrinHostDiagnose, EveryDeclaredKeyOfTheUserFileIsReported) {
  DiagnosedMachine machine;
  // One map with an entry and one number at the top of the unsigned 32-bit range. 4294967295 would
  // come out as -1 if it were printed as signed.
  machine.WritePrefs(
      "<ChannelsEnabled>\n<MapPrefEntry MapPrefKey=\"QZU\">1</MapPrefEntry>\n"
      "</ChannelsEnabled>\n<WebFeedSize>4294967295</WebFeedSize>\n</Preferences>\n");
  HostRun run = machine.RunAt(kDiagnosed, {"diagnose"});
  EXPECT_EQ(run.exitCode, 0);
  const std::vector<std::string> shown = SectionOf(run, "User preferences");
  // The test opens the same folder only to learn the declared names, and opens it read-only so
  // that doing so does not alter the file.
  std::unique_ptr<NovraUpdaterPrefs> declared =
      NovraUpdaterPrefs::OpenReadOnly(machine.DataFolder());
  ASSERT_EQ(declared->GetItems().size(), NovraUpdaterPrefs::kKeyCount);
  for (const vex::PrefItem& item : declared->GetItems()) {
    // Each item is a variant of pointers to differently typed preferences, and the generic lambda
    // asks whichever type is held for its name. The ": " belongs to the compared start, so a key
    // whose name begins another key's name does not match that key's line too.
    const std::string start = std::visit([](auto* each) { return each->GetName(); }, item) + ": ";
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(),
                            [&](const std::string& line) { return StartsWith(line, start); }),
              1)
        << start;
  }
  EXPECT_THAT(shown, Contains("ChannelsEnabled: QZU=1"));
  EXPECT_THAT(shown, Contains("ApplicationsEnabled: (empty)"));
  EXPECT_THAT(shown, Contains("WebFeedSize: 4294967295"));
}

// A preference file or a marker that is there but cannot be read is reported so, and no reset
// is due. The cause must keep the host out: under Wine another process holds the file without
// read sharing; natively its permissions, which bind every user but root.
TEST(TavrinHostDiagnose, AFileThatCannotBeReadIsReportedSoAndNoResetIsDue) {
  // In both cases the stored token is T1 and the marker holds T2, so a reset would be due if both
  // could be read. Each case takes away one side of that comparison and expects "no" with the
  // matching reason.
  const struct {
    const char* name;
    bool marker;  // the marker cannot be read, else the preference file
    std::vector<std::string> lines;
  } cases[] = {
      {"the preference file",
       false,
       {"file exists: yes", "parses: no: the file cannot be read", "uninstallts: (unreadable)",
        "LogLevel: (unreadable)", "uninstall token: T2",
        "reset due: no: uninstallts cannot be read, so the token is not acted on"}},
      {"the uninstall marker",
       true,
       {"parses: yes", "uninstallts: T1", "uninstall marker exists: yes",
        "reset due: no: the marker cannot be read, so it is not acted on"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DiagnosedMachine machine;
    machine.WritePrefs("<uninstallts>T1</uninstallts>\n<LogLevel>3</LogLevel>\n</Preferences>\n");
    const std::string marker = machine.InventoryFolder() + "\\uninstallts";
    ASSERT_TRUE(CreateDirectoryRecursive(machine.InventoryFolder()));
    testsupport::WriteFileBytes(marker, "T2\n");
    // This comes after both files are written, since the chosen one may no longer be accessible
    // afterwards. It is declared after the machine and so is destroyed before it.
    testsupport::UnreadableFile unreadable(c.marker ? marker : machine.PrefsFile());
    // Skipping leaves the whole test, not just this case. It comes before the check of Made
    // because as root there is no unreadable file to test with.
    if (!unreadable.BindsThisProcess()) GTEST_SKIP() << "no cause keeps root's host out";
    ASSERT_TRUE(unreadable.Made()) << unreadable.Cause();
    HostRun run = machine.RunAt(kDiagnosed, {"diagnose"});
    EXPECT_EQ(run.exitCode, 0);
    for (const std::string& line : c.lines) {
      EXPECT_THAT(SectionOf(run, "User preferences"), Contains(line));
    }
  }
}

TEST(TavrinHostDiagnose, ARepairDueIsReportedAndTheLogsEndIsDecoded) {
  DiagnosedMachine machine;
  ASSERT_EQ(machine.RunAt(kFirstLife, {"life"}).exitCode, 0);
  const std::string prefs = testsupport::ReadFileBytes(machine.PrefsFile());
  const std::string future = "<LastDateCheck>9000-01-01T08:00:00</LastDateCheck>";
  // The life's own LastDateCheck, where there is one, gives way to a date in the future.
  std::string edited =
      std::regex_replace(prefs, std::regex("<LastDateCheck>[^<]*</LastDateCheck>\n"), "");
  // The new element goes just before the closing tag, after any old one was removed, so the file
  // holds one LastDateCheck and still parses.
  const std::size_t at = edited.find("</Preferences>");
  ASSERT_NE(at, std::string::npos);
  edited.insert(at, future + "\n");
  testsupport::WriteFileBytes(machine.PrefsFile(), edited);

  HostRun run = machine.RunAt(kDiagnosed, {"diagnose"});
  // The report announces the repair without making it, so the file must still hold the future
  // date.
  EXPECT_EQ(testsupport::ReadFileBytes(machine.PrefsFile()), edited);
  std::string repair;
  for (const std::string& line : SectionOf(run, "Missed check")) {
    if (StartsWith(line, "repair: ")) repair = line;
  }
  // Today's date, whichever clock the platform keeps.
  static const std::regex told(
      R"(repair: LastDateCheck lies after today; the library's next check makes it \d{4}-\d{2}-\d{2} \(not made here\))");
  // With no repair line the text stays empty and fails here too. Only the form of the date is
  // checked, not its value.
  EXPECT_TRUE(std::regex_match(repair, told)) << repair;

  // The log's last lines as a person reads them, decoded: each entry with its level and
  // message, and each line feed inside a message starting a line of its own, so the first
  // life's session ends with its banner and two empty lines, and no \n is shown.
  const std::string logBytes = testsupport::ReadFileBytes(machine.NotificationLog());
  std::vector<testsupport::LogEntry> entries;
  ASSERT_TRUE(testsupport::DecodeUpdaterLog(logBytes, entries));
  struct ReadLine {
    // This points into entries, so entries must not change while the lines are in use.
    const testsupport::LogEntry* entry;  // the entry the line starts, or none for a line after
    std::string text;
  };
  std::vector<ReadLine> read;
  for (const testsupport::LogEntry& entry : entries) {
    std::size_t start = 0;
    // The end banner's message, with its two line feeds, gives three lines: the banner with its
    // entry, then two empty ones without. A line carries the entry only when it starts at position
    // 0, and a message without line feeds gives just the one line pushed after the loop.
    for (std::size_t end; (end = entry.message.find('\n', start)) != std::string::npos;
         start = end + 1) {
      read.push_back({start == 0 ? &entry : nullptr, entry.message.substr(start, end - start)});
    }
    read.push_back({start == 0 ? &entry : nullptr, entry.message.substr(start)});
  }
  std::vector<std::string> shown;
  for (const std::string& line : SectionOf(run, "Log")) {
    if (StartsWith(line, "line: ")) shown.push_back(line);
  }
  // The report shows at most the last ten lines, and all of them when the log is shorter.
  ASSERT_EQ(shown.size(), std::min<std::size_t>(read.size(), 10));
  for (std::size_t i = 0; i < shown.size(); ++i) {
    // Both lists are matched from their ends: with 14 lines read and 10 shown, the first shown
    // line is compared with read[4].
    const ReadLine& line = read[read.size() - shown.size() + i];
    if (line.entry == nullptr) {
      EXPECT_EQ(shown[i], "line: " + line.text);
      continue;
    }
    // The level and the fixed columns that stand before the message. Whatever precedes the level
    // is left unchecked.
    const std::string end = "[" + line.entry->level + "] |  | UPDATER | NOTIFIER |  |  |  | ";
    EXPECT_NE(shown[i].find(end), std::string::npos) << shown[i];
    // The size is checked first because the subtraction would wrap for a shorter line, and compare
    // would throw for a start beyond the end.
    EXPECT_TRUE(shown[i].size() >= line.text.size() &&
                shown[i].compare(shown[i].size() - line.text.size(), line.text.size(), line.text) ==
                    0)
        << shown[i] << " ends not with " << line.text;
  }
  // Needed before counting three back from the end, which would wrap on a shorter list.
  ASSERT_GE(shown.size(), 3u);
  const std::string banner = " | <<< Novra Updater Log End <<<";
  const std::string& bannerLine = shown[shown.size() - 3];
  EXPECT_TRUE(bannerLine.size() > banner.size() &&
              bannerLine.compare(bannerLine.size() - banner.size(), banner.size(), banner) == 0)
      << bannerLine;
  EXPECT_EQ(shown[shown.size() - 2], "line: ");
  EXPECT_EQ(shown[shown.size() - 1], "line: ");
  // The decoded entry still holds both line feeds, which confirms that the two empty lines above
  // come from the banner's message and not from entries of their own.
  EXPECT_EQ(entries.back().message, "<<< Novra Updater Log End <<<\n\n");
  // The size is that of the file's raw bytes, not of the decoded text.
  EXPECT_THAT(SectionOf(run, "Log"), Contains("size: " + std::to_string(logBytes.size())));
}

// The report needs no library that loads: it says what it found of the file instead.
TEST(TavrinHostDiagnose, ALibraryThatDoesNotLoadIsReported) {
  DiagnosedMachine machine;
  // Nothing creates this path in the machine's own root, so loading must fail.
  const std::string missing = testsupport::HostPath(machine.Root() + "\\missing-library");
  HostRun run = machine.Run({"--library", missing, "diagnose"});
  EXPECT_EQ(run.exitCode, 0);
  const std::vector<std::string> library = SectionOf(run, "Library");
  // The first three lines are checked by position, so their order is part of what the report
  // promises: version, file, loads.
  ASSERT_GE(library.size(), 3u);
  // The program's own version is not the library's: a library that did not load has none.
  EXPECT_EQ(library[0], "version: none: the library did not load");
  EXPECT_EQ(library[1], "file: " + missing);
  EXPECT_TRUE(StartsWith(library[2], "loads: no: ")) << library[2];
  // Log is the last heading, so finding it shows that the report went on to its end after the
  // failed load.
  EXPECT_THAT(run.lines, Contains("[Log]"));
  // Every other command still needs the library.
  EXPECT_EQ(machine.Run({"--library", missing, "diagnose", "version"}).exitCode, 3);
}

#ifndef _WIN32
// The version is the library file's, not this program's: a build of another version, as its
// versioned file name tells, is reported as that version.
TEST(TavrinHostDiagnose, TheVersionIsTheLoadedLibrarysOwn) {
  DiagnosedMachine machine;
  const std::string library = machine.Root() + "\\libtavrin.so.10.9.9.9";
  // The copy has the same bytes as the built library and differs only in its name. A version taken
  // from this program or from the library's contents would therefore be the same for both paths
  // and fail the second one.
  testsupport::WriteFileBytes(library,
                              testsupport::ReadFileBytes(testsupport::ProgramPath("libtavrin.so")));
  for (const auto& [path, version] : std::vector<std::pair<std::string, std::string>>{
           {testsupport::ProgramPath("libtavrin.so"), "version: 10.0.0.1"},
           {library, "version: 10.9.9.9"}}) {
    HostRun run = machine.Run({"--library", testsupport::HostPath(path), "diagnose"});
    EXPECT_EQ(run.exitCode, 0);
    const std::vector<std::string> lines = SectionOf(run, "Library");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], version);
    EXPECT_THAT(lines, Contains("loads: yes"));
  }
}
#endif

/*
 * Plays one round in which several tavrin_child_lives processes work on the same seeded preference
 * file, then judges what they left behind. PlayFreshProfileRound starts the hosts, writes the go
 * file whose path each was given, waits for them under one shared deadline and compares their
 * reports with a fixed text. The preference file, the log and the task folder are read only once
 * every host has ended, so no host is still writing to them. Results come out as gtest failures,
 * not as return values.
 */
#include "support/FreshProfile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <vector>

#include "platform/FileSystem.h"
#include "prefs/ExpatDOMBuilder.h"
#include "prefs/PrefsTestSupport.h"

namespace testsupport {
namespace {

// A host that has not ended by then has hung: each of its calls waits at most one lock
// time-out and one scheduler wait of 10 s.
constexpr auto kHostDeadline = std::chrono::seconds(60);

// The time left is clamped at 0, because a negative count cast to uint32_t would become a huge
// wait: 5 ms past the deadline must give 0, not 4294967291.
uint32_t MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<uint32_t>(left.count()) : 0;
}

// One life of tavrin_child_lives, its times left out.
std::string ReportWithoutTimes(const std::string& report) {
  // The pattern takes the line feed too, so only a time at the end of a line matches and the
  // replacement has to put the line feed back: "result=1 us=482\n" becomes "result=1\n".
  static const std::regex time(" us=[0-9]+\n");
  return std::regex_replace(report, time, "\n");
}

// Compared with the whole report, so a call that is missing, extra or out of order fails, and so
// does a report that stops before "done".
const char kExpectedReport[] =
    "life=0 call=TavrinGetLibVersion status=0\n"
    "life=0 call=TavrinIsUpdaterEnabled result=1 status=0 enabled=1\n"
    "life=0 call=TavrinGetLEIDList result=1 status=0\n"
    "life=0 call=TavrinLaunchKRONotifierOnQuitIfReqd result=1 status=0\n"
    "life=0 call=TavrinRelease result=1\n"
    "done\n";

// The texts of the root's elements by name, each name with every text it has; false when
// the file does not parse or its root is not the preferences.
bool ReadElements(const std::string& file, std::map<std::string, std::vector<std::string>>& out) {
  vex::ExpatDOMBuilder<vex::XMLDocumentNode> builder;
  if (!builder.Prepare() || !builder.ParseFile(file)) return false;
  const std::vector<vex::XMLDocumentNode*> top = builder.Document()->GetChildren();
  if (top.size() != 1 || top[0]->GetName() != "Preferences") return false;
  for (const vex::XMLDocumentNode* element : top[0]->GetChildren()) {
    // A name gets its list together with its first text, so no list in out is empty, and an
    // element that occurs twice shows up as a list of two.
    out[element->GetName()].push_back(element->GetText());
  }
  return true;
}

void CheckPreferences(const HostMachine& machine, const FreshProfileRound& round) {
  SCOPED_TRACE("the preference file:\n" + ReadFileBytes(machine.PrefsFile()));
  std::map<std::string, std::vector<std::string>> elements;
  ASSERT_TRUE(ReadElements(machine.PrefsFile(), elements)) << "the preference file does not parse";
  for (const auto& [name, texts] : elements) {
    EXPECT_EQ(texts.size(), 1u) << name << " is there " << texts.size() << " times";
  }
  // front() needs a list that is not empty, which ReadElements ensures for each name it enters.
  auto text = [&elements](const char* name) {
    auto found = elements.find(name);
    return found == elements.end() ? std::string("<missing>") : found->second.front();
  };
  EXPECT_EQ(text(kForeignElement), kForeignValue);
  // An element that is absent reads as "<missing>" and passes here; only a written 3 fails.
  EXPECT_NE(text("UpdaterPrefSchedCheckFreq"), "3") << "automatic checks were turned off";
  EXPECT_EQ(text("IsScheduledTaskAdded"), "1");
  if (round.checkNeededFlag) EXPECT_EQ(text("IsScheduledTaskNeeded"), "0");
  if (round.lastCheck.empty()) {
    // regex_match must fit the whole text, so a trailing fraction or zone fails. The date itself
    // depends on when the round ran, so only its shape is compared.
    static const std::regex moment(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})");
    EXPECT_TRUE(std::regex_match(text("LastDateCheck"), moment)) << text("LastDateCheck");
  } else {
    EXPECT_EQ(text("LastDateCheck"), round.lastCheck);
  }
}

void CheckLog(const HostMachine& machine) {
  std::vector<LogEntry> entries;
  ASSERT_TRUE(PathExists(machine.NotificationLog()));
  ASSERT_TRUE(DecodeUpdaterLog(ReadFileBytes(machine.NotificationLog()), entries));
  for (const char* refused :
       {"Tavrin : Unable to write current date stamp in NovraUpdaterPrefs.dat file.",
        "Tavrin : Warning - The novra updater scheduled task has been manually deleted by the "
        "user. Not adding it again."}) {
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [refused](const LogEntry& entry) { return entry.message == refused; }),
              0)
        << refused;
  }
}

// What the hosts logged, each line after its thread id, for a round that failed.
void PrintLog(const HostMachine& machine) {
  std::vector<LogEntry> entries;
  std::vector<std::string> threads;
  // The path is tested before the read, and a log that does not decode prints nothing.
  // DecodeUpdaterLog fills threads in step with entries, so one index serves both below.
  if (!PathExists(machine.NotificationLog()) ||
      !DecodeUpdaterLog(ReadFileBytes(machine.NotificationLog()), entries, &threads)) {
    return;
  }
  std::string text;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    text += "  " + threads[i] + " [" + entries[i].level + "] " + entries[i].message + "\n";
  }
  std::printf("The hosts' log:\n%s", text.c_str());
}

void CheckTasks(const FreshProfileRound& round) {
  // A folder that does not exist lists as empty, so the count of the daily task is then 0 and
  // fails.
  std::vector<std::string> names = ListFolder(round.taskFolder);
  EXPECT_EQ(std::count(names.begin(), names.end(), round.dailyTask), 1) << round.dailyTask;
  names.erase(std::remove(names.begin(), names.end(), round.dailyTask), names.end());
  // Erasing a name that is not in the list does nothing, so the fallback task may be there or not;
  // whatever remains after both erasures is a stray file.
  names.erase(std::remove(names.begin(), names.end(), round.fallbackTask), names.end());
  EXPECT_EQ(names, std::vector<std::string>{}) << "files in the task folder besides the tasks";
}

}  // namespace

// atoi gives 0 for text without a leading number, so "abc", "0", "-3" and an unset variable all
// give the fallback, while "12" gives 12.
int CountFrom(const char* variable, int fallback) {
  const char* text = std::getenv(variable);
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

void PlayFreshProfileRound(const HostMachine& machine, const FreshProfileRound& round) {
  ASSERT_TRUE(CreateDirectoryRecursive(machine.DataFolder()));
  WriteFileBytes(machine.PrefsFile(), std::string(prefstest::kDeclaration) + "<Preferences>\n<" +
                                          kForeignElement + ">" + kForeignValue + "</" +
                                          kForeignElement + ">\n</Preferences>\n");
  const std::string go = machine.Root() + "\\go";
  std::vector<std::string> reports;
  std::vector<std::unique_ptr<ChildProcess>> hosts;
  for (int host = 0; host < round.hosts; ++host) {
    reports.push_back(machine.Root() + "\\host" + std::to_string(host));
    const std::vector<std::string> args{reports.back(), go, "1"};
    hosts.push_back(std::make_unique<ChildProcess>(ProgramPath("tavrin_child_lives"), args));
    // Wine now and then fails to start a process: a start that failed is made once more.
    if (!hosts.back()->Started()) {
      hosts.back() = std::make_unique<ChildProcess>(ProgramPath("tavrin_child_lives"), args);
    }
    // A failed assertion leaves the function here, before the go file is written; the hosts
    // already started are ended as the vector goes.
    ASSERT_TRUE(hosts.back()->Started()) << "host " << host;
  }
  WriteFileBytes(go, "");
  // One deadline covers all hosts, so the round waits about 60 s at most, not 60 s for each: if
  // host 0 takes 50 s, host 1 has 10 s left.
  const auto deadline = std::chrono::steady_clock::now() + kHostDeadline;
  bool allEnded = true;
  for (int host = 0; host < round.hosts; ++host) {
    int exitCode = -1;
    if (!hosts[host]->WaitFor(MillisecondsUntil(deadline), exitCode)) {
      ADD_FAILURE() << "host " << host << " has not ended";
      allEnded = false;
      continue;  // the host is ended when its object goes
    }
    EXPECT_EQ(exitCode, 0) << "host " << host;
    // A host without a report is compared as empty text, so it fails as a difference and no
    // missing file is read.
    EXPECT_EQ(PathExists(reports[host]) ? ReportWithoutTimes(ReadFileBytes(reports[host])) : "",
              kExpectedReport)
        << "host " << host;
  }
  if (!allEnded) return;
  // HasFailure speaks for the whole test so far, earlier rounds included, so the log is printed
  // only when the three checks below bring the first failure.
  const bool failedBefore = ::testing::Test::HasFailure();
  CheckPreferences(machine, round);
  CheckLog(machine);
  CheckTasks(round);
  if (!failedBefore && ::testing::Test::HasFailure()) PrintLog(machine);
}

}  // namespace testsupport

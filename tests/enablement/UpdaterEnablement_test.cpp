#include "enablement/UpdaterEnablement.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "enablement/EnablementFacts.h"
#include "enablement/FakeEnablementFacts.h"
#include "log/LogTestSupport.h"
#include "log/UpdaterLog.h"
#include "prefs/AdminPrefsTestSupport.h"
#include "prefs/NovraUpdaterAdminPrefs.h"

namespace {

using enablementtest::FakeEnablementFacts;
using Lines = std::vector<std::pair<std::string, std::string>>;  // level name, message

constexpr uint32_t kUnwritten = 0xDEADBEEF;

const char kEntry[] = "Tavrin : Stepped into << TavrinIsUpdaterEnabled >> call.";
const char kNullWarning[] = "Tavrin : Warning - Null Pointer passed for outUpdaterEnabled pointer.";
const char kReadError[] =
    "Error: TavrinIsUpdaterSuppressed - Failed to get admin preferences for updater suppression";
const char kSuppressed[] = "TavrinIsUpdaterSuppressed : UpdaterIsSuppressed.";
const char kNotSuppressed[] =
    "Updater is not suppressed.. Chekcing for Vista if UAC is disblaed for non-admin users";
const char kNonAdmin[] = "Non-admin user on Vista.. Checking for UAC now..";
const char kUacOff[] = "UAC is disbled.";
const char kDisabled[] = "TavrinIsUpdaterSuppressed : Updater Is Disabled.";
const char kEnabled[] = "TavrinIsUpdaterSuppressed : Updater Is Enabled.";
const char kReturned1[] =
    "Tavrin : Returning from << TavrinIsUpdaterEnabled >> call with return value -  = 1";
const char kReturned0[] =
    "Tavrin : Returning from << TavrinIsUpdaterEnabled >> call with return value -  = 0";

// The decision's log lines at threshold 3, as the log file holds them: level 3 is written
// as DEBUG, level 2 as INFO.
Lines Debug(std::initializer_list<const char*> messages) {
  Lines lines;
  for (const char* message : messages) lines.emplace_back("[DEBUG]", message);
  return lines;
}

// Runs one decision with the updater log running at threshold 3 into a file of its own,
// and gives the lines between the begin and end banners.
class LoggedDecision {
 public:
  LoggedDecision() : environment_(temp_.Path()) {}

  template <typename Decide>
  Lines Run(Decide&& decide) {
    const std::string path = logs_.File("kroun.log");
    EXPECT_TRUE(UpdaterLog::Begin(path, 3, u"", u"UPDATER", u"NOTIFIER"));
    decide();
    UpdaterLog::End();
    Lines lines;
    for (const auto& line : logtest::DecodeLines(testsupport::ReadFileBytes(path))) {
      std::vector<std::string> fields = logtest::SplitFields(line);
      lines.emplace_back(fields.size() > 1 ? fields[1] : "", fields.back());
    }
    EXPECT_GE(lines.size(), 2u);
    if (lines.size() >= 2) lines = Lines(lines.begin() + 1, lines.end() - 1);
    RemoveFile(path);
    return lines;
  }

 private:
  testsupport::TempFolder temp_;
  testsupport::TempFolder logs_;
  logtest::ScopedTempEnvironment environment_;
};

struct Outcome {
  bool result;
  uint32_t status;
  uint32_t enabled;  // kUnwritten when the decision must leave it alone
};

}  // namespace

TEST(IsUpdaterEnabled, GivesEachOutcomeAfterAskingOnlyWhatTheOrderAllows) {
  struct Case {
    const char* name;
    void (*machine)(FakeEnablementFacts&);
    Outcome outcome;
    std::vector<std::string> asked;
    Lines log;
  };
  const Case cases[] = {
      {"suppressed",
       [](FakeEnablementFacts& f) {
         f.suppressed = true;
         f.osVersion = "6..";
       },
       {true, 27, 0},
       {"suppressed"},
       Debug({kEntry, kSuppressed, kReturned1})},
      {"XP, non-administrator, no EnableLUA",
       [](FakeEnablementFacts& f) {
         f.osVersion = "5.1.2600";
         f.userIsAdmin = false;
         f.uacEnabled = false;
       },
       {true, 0, 1},
       {"suppressed", "version"},
       Debug({kEntry, kNotSuppressed, kEnabled, kReturned1})},
      {"Windows 7, non-administrator, UAC off",
       [](FakeEnablementFacts& f) {
         f.userIsAdmin = false;
         f.uacEnabled = false;
       },
       {false, 28, 0},
       {"suppressed", "version", "admin", "uac"},
       Debug({kEntry, kNotSuppressed, kNonAdmin, kUacOff, kDisabled, kReturned0})},
      {"Vista, non-administrator, UAC off",
       [](FakeEnablementFacts& f) {
         f.osVersion = "6.0.6000";
         f.userIsAdmin = false;
         f.uacEnabled = false;
       },
       {false, 28, 0},
       {"suppressed", "version", "admin", "uac"},
       Debug({kEntry, kNotSuppressed, kNonAdmin, kUacOff, kDisabled, kReturned0})},
      {"Windows 10, non-administrator, UAC on",
       [](FakeEnablementFacts& f) {
         f.osVersion = "10.0.19045";
         f.userIsAdmin = false;
       },
       {true, 0, 1},
       {"suppressed", "version", "admin", "uac"},
       Debug({kEntry, kNotSuppressed, kNonAdmin, kEnabled, kReturned1})},
      {"Windows 7, administrator, UAC off",
       [](FakeEnablementFacts& f) { f.uacEnabled = false; },
       {true, 0, 1},
       {"suppressed", "version", "admin"},
       Debug({kEntry, kNotSuppressed, kEnabled, kReturned1})},
      // Whether a deny-only Administrators group counts is the system facts' to say (it does).
      {"Windows 7, UAC on, administrator with a deny-only group",
       [](FakeEnablementFacts& f) { f.userIsAdmin = true; },
       {true, 0, 1},
       {"suppressed", "version", "admin"},
       Debug({kEntry, kNotSuppressed, kEnabled, kReturned1})},
      {"admin file unreadable (locked, or a word for a bool)",
       [](FakeEnablementFacts& f) { f.suppressedReadable = false; },
       {false, 1, 1},
       {"suppressed"},
       {{"[DEBUG]", kEntry}, {"[INFO]", kReadError}, {"[DEBUG]", kReturned0}}},
      {"admin preferences cannot be made",
       [](FakeEnablementFacts& f) { f.suppressedError = "Unable to create file!"; },
       {false, 1, 1},
       {"suppressed"},
       Debug({kEntry, kReturned0})},
      {"OS version that does not parse",
       [](FakeEnablementFacts& f) {
         f.osVersion = "6..1";
         f.userIsAdmin = false;
       },
       {false, 1, 1},
       {"suppressed", "version"},
       Debug({kEntry, kNotSuppressed, kReturned0})},
      {"no OS version",
       [](FakeEnablementFacts& f) {
         f.osVersion = "";
         f.userIsAdmin = false;
       },
       {true, 0, 1},
       {"suppressed", "version"},
       Debug({kEntry, kNotSuppressed, kEnabled, kReturned1})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnablementFacts facts;
    c.machine(facts);
    uint32_t status = kUnwritten;
    uint32_t enabled = kUnwritten;
    bool result = !c.outcome.result;
    LoggedDecision logged;
    Lines log = logged.Run([&] { result = IsUpdaterEnabled(facts, &status, &enabled); });
    EXPECT_EQ(result, c.outcome.result);
    EXPECT_EQ(status, c.outcome.status);
    EXPECT_EQ(enabled, c.outcome.enabled);
    EXPECT_EQ(facts.asked, c.asked);
    EXPECT_EQ(log, c.log);
  }
}

TEST(IsUpdaterEnabled, NullOutUpdaterEnabledGives26AndOnlyTheWarning) {
  FakeEnablementFacts facts;
  uint32_t status = kUnwritten;
  bool result = true;
  LoggedDecision logged;
  Lines log = logged.Run([&] { result = IsUpdaterEnabled(facts, &status, nullptr); });
  EXPECT_FALSE(result);
  EXPECT_EQ(status, 26u);
  EXPECT_TRUE(facts.asked.empty());
  EXPECT_EQ(log, (Lines{{"[DEBUG]", kEntry}, {"[INFO]", kNullWarning}}));
}

// At the default threshold only the level-2 lines reach the log.
TEST(IsUpdaterEnabled, DefaultThresholdLogsOnlyTheWarningAndTheReadError) {
  testsupport::TempFolder temp;
  testsupport::TempFolder logs;
  logtest::ScopedTempEnvironment environment(temp.Path());
  const std::string path = logs.File("kroun.log");
  ASSERT_TRUE(UpdaterLog::Begin(path, 2, u"", u"UPDATER", u"NOTIFIER"));
  FakeEnablementFacts unreadable;
  unreadable.suppressedReadable = false;
  uint32_t status = 0;
  uint32_t enabled = 0;
  IsUpdaterEnabled(unreadable, &status, &enabled);
  FakeEnablementFacts disabled;
  disabled.userIsAdmin = false;
  disabled.uacEnabled = false;
  IsUpdaterEnabled(disabled, &status, &enabled);
  IsUpdaterEnabled(disabled, &status, nullptr);
  UpdaterLog::End();
  std::vector<std::string> messages;
  for (const auto& line : logtest::DecodeLines(testsupport::ReadFileBytes(path))) {
    messages.push_back(logtest::SplitFields(line).back());
  }
  EXPECT_EQ(messages,
            (std::vector<std::string>{">>> Novra Updater Log Begin >>>", kReadError, kNullWarning,
                                      "<<< Novra Updater Log End <<<\n\n"}));
}

// The machine's own facts and a real admin file: the admin file's cases in both builds,
// the machine's cases where the platform lets a test play them.
TEST(IsUpdaterEnabled, OnTheMachinesFactsFollowsTheAdminFile) {
  struct Case {
    const char* name;
    const char* suppressedElement;  // null: no admin file
    Outcome outcome;
  };
  const Case cases[] = {
      {"no admin file", nullptr, {true, 0, 1}},
      {"suppressed", "<Suppressed>1</Suppressed>\n", {true, 27, 0}},
      {"not suppressed", "<Suppressed>0</Suppressed>\n", {true, 0, 1}},
      {"the word true", "<Suppressed>true</Suppressed>\n", {false, 1, 1}},
      {"empty Suppressed", "<Suppressed></Suppressed>\n", {true, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    adminprefstest::ScopedInventory inventory;
    if (c.suppressedElement) {
      inventory.WriteAdminFile(adminprefstest::AdminFileText(c.suppressedElement));
    }
    const auto before = adminprefstest::Snapshot(inventory.CommonFiles());
    NovraUpdaterAdminPrefs prefs;
    SystemEnablementFacts facts(&prefs);
    uint32_t status = kUnwritten;
    uint32_t enabled = kUnwritten;
    EXPECT_EQ(IsUpdaterEnabled(facts, &status, &enabled), c.outcome.result);
    EXPECT_EQ(status, c.outcome.status);
    EXPECT_EQ(enabled, c.outcome.enabled);
    EXPECT_EQ(adminprefstest::Snapshot(inventory.CommonFiles()), before);
  }
}

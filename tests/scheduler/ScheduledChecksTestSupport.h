// Shared by the tests of the missed-check rule, the orchestration and the notifier launch: a
// world of the test's own on a machine of its own, the clock set, and the log read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "enablement/FakeEnablementFacts.h"
#include "enablement/UpdaterEnablement.h"
#include "log/UpdaterLog.h"
#include "platform/FileSystem.h"
#include "platform/LocalClock.h"
#include "prefs/NovraUpdaterPrefs.h"
#include "prefs/PrefsTestSupport.h"
#include "scheduler/FakeScheduler.h"
#include "scheduler/LocalNow.h"
#include "scheduler/UpdaterWorld.h"
#include "support/HostRun.h"

namespace checkstest {

using testsupport::LogEntry;

// Real preferences on the machine's file, the real enablement decision on played facts, the
// scheduler fake of either generation, and a process start that records what it was given.
// No scheduler operation and no process start may begin while the calling thread holds the
// preference file's lock: another host would wait on it for as long as the scheduler or the
// start takes. Each operation begins on the calling thread by asking for the user.
class FakeWorld : public UpdaterWorld {
 public:
  explicit FakeWorld(bool vista)
      : tasks(std::make_shared<faketasks::FakeState>()),
        machine(faketasks::MakeFakePlatform(tasks, vista, boost::posix_time::ptime())),
        prefsTasks_(std::make_shared<faketasks::FakeState>()),
        prefsMachine_(faketasks::MakeFakePlatform(prefsTasks_, vista, boost::posix_time::ptime())) {
    machine.localNow = &scheduler::LocalNow;
    auto ask = machine.queryWorkstationUser;
    machine.queryWorkstationUser = [this, ask](platform::WorkstationUser& out) {
      NoteCallOut("a scheduler operation");
      return ask(out);
    };
  }
  FakeWorld(const FakeWorld&) = delete;
  FakeWorld& operator=(const FakeWorld&) = delete;
  ~FakeWorld() override {
    EXPECT_EQ(callOutsUnderLock, std::vector<std::string>{})
        << "begun while this thread held the preference lock";
  }

  // Made on first use, from the file as it then is. The reconciliation at construction asks
  // a scheduler of its own, so that the test's scheduler sees only the calls under test.
  NovraUpdaterPrefs& Prefs() override {
    if (!prefs_) prefs_ = std::make_unique<NovraUpdaterPrefs>(prefsMachine_);
    return *prefs_;
  }
  bool IsUpdaterEnabled(uint32_t* status, uint32_t* outUpdaterEnabled) override {
    return ::IsUpdaterEnabled(facts, status, outUpdaterEnabled);
  }
  const scheduler::SchedulerPlatform& Scheduler() override { return machine; }
  bool StartProcess(const std::string& commandLine, uint32_t& error) override {
    NoteCallOut("a process start");
    started.push_back(commandLine);
    error = startError;
    return startError == 0;
  }

  // Lists the current user's copy of a task (alice of CORP), as the generation names it.
  void AddTask(const std::string& taskName, bool vista) {
    tasks->taskNames.push_back(taskName + "-CORP-alice" + (vista ? "" : ".job"));
  }
  // Lists it where the preferences' construction looks, as a task that was there when the
  // host started and may be gone by the call under test.
  void AddTaskAtStart(const std::string& taskName, bool vista) {
    prefsTasks_->taskNames.push_back(taskName + "-CORP-alice" + (vista ? "" : ".job"));
  }

  enablementtest::FakeEnablementFacts facts;
  std::shared_ptr<faketasks::FakeState> tasks;
  scheduler::SchedulerPlatform machine;
  std::vector<std::string> started;
  uint32_t startError = 0;
  std::vector<std::string> callOutsUnderLock;

 private:
  // Whether this thread holds the lock of the preferences under test. Their construction asks
  // a scheduler of its own, which this does not see.
  void NoteCallOut(const std::string& what) {
    vex::LockPolicyInterface* lock = prefs_ ? prefs_->GetLockPolicy() : nullptr;
    if (lock != nullptr && lock->IsLocked()) callOutsUnderLock.push_back(what);
  }

  std::shared_ptr<faketasks::FakeState> prefsTasks_;
  scheduler::SchedulerPlatform prefsMachine_;
  std::unique_ptr<NovraUpdaterPrefs> prefs_;
};

// "YYYY-MM-DDTHH:MM" or with seconds.
inline platform::LocalDateTime Moment(const std::string& text) {
  platform::LocalDateTime moment;
  int read = std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d", &moment.year, &moment.month,
                         &moment.day, &moment.hour, &moment.minute, &moment.second);
  EXPECT_GE(read, 5) << text;
  return moment;
}

// A machine of the test's own (folders, common program files) with its clock set and its
// log at threshold 3 in the data folder. The clock goes back to the real one afterwards.
class ScheduledChecksTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(CreateDirectoryRecursive(machine.DataFolder())); }
  void TearDown() override {
    UpdaterLog::End();
    platform::SetLocalDateTimeForTesting(nullptr);
  }

  void SetClock(const std::string& text) {
    platform::LocalDateTime moment = Moment(text);
    platform::SetLocalDateTimeForTesting(&moment);
  }
  // The preference file holding these element lines.
  void WritePrefs(const std::string& elements) {
    testsupport::WriteFileBytes(
        machine.PrefsFile(),
        std::string(prefstest::kDeclaration) + "<Preferences>\n" + elements + "</Preferences>\n");
  }
  void BeginLog(int level = 3) {
    UpdaterLog::Begin(machine.NotificationLog(), level, WideString(), u"UPDATER", u"NOTIFIER");
  }
  // What was logged after the begin banner.
  std::vector<LogEntry> Logged() const {
    std::vector<LogEntry> entries;
    if (!PathExists(machine.NotificationLog())) return entries;
    EXPECT_TRUE(testsupport::DecodeUpdaterLog(testsupport::ReadFileBytes(machine.NotificationLog()),
                                              entries));
    if (!entries.empty() && entries.front().message == ">>> Novra Updater Log Begin >>>") {
      entries.erase(entries.begin());
    }
    return entries;
  }
  // The text of an element of the preference file as it lies on disk; "<none>" without one.
  std::string Stored(const std::string& key) const {
    if (!PathExists(machine.PrefsFile())) return "<none>";
    const std::string file = testsupport::ReadFileBytes(machine.PrefsFile());
    const std::string open = "<" + key + ">";
    std::string::size_type begin = file.find(open);
    if (begin == std::string::npos) return "<none>";
    begin += open.size();
    return file.substr(begin, file.find("</" + key + ">", begin) - begin);
  }

  testsupport::HostMachine machine;
};

}  // namespace checkstest

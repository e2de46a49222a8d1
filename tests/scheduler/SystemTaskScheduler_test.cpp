// The operations on the machine's own scheduler: under Windows (Wine) the real Task
// Scheduler through COM, natively the stand-in store in a private folder. Each case runs on
// both generations; where Wine leaves a call unimplemented, the library's own outcome for
// that failure is what must show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "platform/FileSystem.h"
#include "platform/SystemFacts.h"
#include "scheduler/TaskScheduler.h"
#include "scheduler/TaskSchedulerCodes.h"
#include "support/TestSupport.h"

namespace {

namespace pt = boost::posix_time;

const WideString kDailyTask = u"NovraKROUpdater-1.0";
const WideString kFallbackTask = u"NovraKROUpdater-1.0 Fallback";
const char* const kArguments[] = {"-mode=scheduled", nullptr};
// Programs that do not exist, so that a trigger that fires starts nothing.
const char kAgent[] = "C:\\Program Files (x86)\\Tavrin Test\\StartupAgent.exe";
const char kNotifier[] = "C:\\Program Files (x86)\\Tavrin Test\\KRO Updates Notifier.exe";

enum class Generation { V1, V2 };

// What this machine's scheduler can answer; Wine's 2.0 lacks listing, time triggers and run times.
struct Capabilities {
  uint32_t presenceFailure;  // 0 when the presence query answers
  uint32_t oneTimeFailure;
  uint32_t periodFailure;
};

std::string UserTaskName(const WideString& task) {
  platform::WorkstationUser user;
  platform::QueryWorkstationUser(user);
  return WideToUtf8(task) + "-" + user.logonDomain + "-" + user.userName;
}

// The stored task as text; UTF-16 stored files are reduced to their ASCII characters.
std::string Readable(const std::string& bytes) {
  std::string text;
  for (char c : bytes) {
    if (c != '\0') text += c;
  }
  return text;
}

std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TaskSchedule StartingIn(int minutes) {
  pt::ptime start = pt::second_clock::local_time() + pt::minutes(minutes);
  return TaskSchedule{static_cast<int32_t>(start.time_of_day().hours()),
                      static_cast<int32_t>(start.time_of_day().minutes()), start.date().day(),
                      start.date().month(), start.date().year()};
}

#ifdef _WIN32
int RunReg(const std::vector<std::string>& args) {
  testsupport::ChildProcess reg("C:\\windows\\system32\\reg.exe", args);
  return reg.Started() ? reg.Wait() : -1;
}

// Wine reports Windows XP to the named programs while the object lives.
class MachineGeneration {
 public:
  explicit MachineGeneration(Generation generation) : xp_(generation == Generation::V1) {
    for (const char* exe : kPrograms) {
      if (xp_) RunReg({"add", Key(exe), "/v", "Version", "/d", "winxp64", "/f"});
    }
  }
  ~MachineGeneration() {
    for (const char* exe : kPrograms) {
      if (xp_) RunReg({"delete", Key(exe), "/f"});
    }
  }
  static Capabilities Expected(Generation generation) {
    return generation == Generation::V1 ? Capabilities{0, 0, 0}
                                        : Capabilities{scheduler::kListTasksFailed, scheduler::kAddFailed,
                                                       scheduler::kRunTimesFailed};
  }
  static std::string StoredTaskPath(Generation generation, const std::string& userTask) {
    return generation == Generation::V1 ? "C:\\windows\\Tasks\\" + userTask + ".job"
                                        : "C:\\windows\\system32\\tasks\\" + userTask;
  }

 private:
  static std::string Key(const char* exe) { return std::string("HKCU\\Software\\Wine\\AppDefaults\\") + exe; }
  static constexpr const char* kPrograms[] = {"tavrin_tests.exe", "tavrin_child_sched.exe"};
  bool xp_;
};
#else
// The stand-in plays the generation through its version text and keeps its tasks in a
// private folder.
class MachineGeneration {
 public:
  explicit MachineGeneration(Generation generation) {
    std::string native = folder_.Path();
    std::replace(native.begin(), native.end(), '\\', '/');
    testsupport::SetEnvironment("TAVRIN_TASK_FOLDER", native);
    testsupport::SetEnvironment("TAVRIN_OS_VERSION", generation == Generation::V1 ? "5.1.2600" : "6.1.7601");
    storedFolder_ = folder_.Path();
  }
  ~MachineGeneration() {
    testsupport::SetEnvironment("TAVRIN_TASK_FOLDER", "");
    testsupport::SetEnvironment("TAVRIN_OS_VERSION", "");
  }
  static Capabilities Expected(Generation) { return Capabilities{0, 0, 0}; }
  static std::string StoredTaskPath(Generation, const std::string& userTask) {
    return JoinPath(storedFolder_, userTask + ".task");
  }

 private:
  testsupport::TempFolder folder_;
  static inline std::string storedFolder_;
};
#endif

class SystemTaskScheduler : public ::testing::TestWithParam<Generation> {
 protected:
  SystemTaskScheduler() : machine_(GetParam()), expected_(MachineGeneration::Expected(GetParam())) {}
  void SetUp() override { RemoveBoth(); }
  void TearDown() override { RemoveBoth(); }

  void RemoveBoth() {
    uint32_t cell = 0;
    RemoveCurrentUserTask(&cell, kDailyTask);
    RemoveCurrentUserTask(&cell, kFallbackTask);
  }
  bool V1() const { return GetParam() == Generation::V1; }
  std::string Stored(const WideString& task) const {
    return MachineGeneration::StoredTaskPath(GetParam(), UserTaskName(task));
  }
  int AskChild(const char* question, const WideString& task) {
    testsupport::ChildProcess child(testsupport::ProgramPath("tavrin_child_sched"), {question, WideToUtf8(task)});
    return child.Started() ? child.Wait() : -1;
  }

  MachineGeneration machine_;
  Capabilities expected_;
};

}  // namespace

TEST_P(SystemTaskScheduler, DailyTaskIsStoredFoundReplacedAndRemoved) {
  uint32_t cell = 0;
  ASSERT_TRUE(AddTaskToScheduler(&cell, kDailyTask, StartingIn(180), kAgent, kArguments, false));
  EXPECT_EQ(cell, 0u);
  ASSERT_TRUE(PathExists(Stored(kDailyTask)));
  std::string stored = Readable(testsupport::ReadFileBytes(Stored(kDailyTask)));
  if (!V1()) {
    EXPECT_NE(stored.find("Author Name"), std::string::npos) << stored;
    EXPECT_NE(Lowered(stored).find("startwhenavailable"), std::string::npos) << stored;
  }

  bool present = IsTaskPresentForUser(&cell, kDailyTask);
  EXPECT_EQ(present, expected_.presenceFailure == 0);
  EXPECT_EQ(cell, expected_.presenceFailure);
  EXPECT_EQ(AskChild("present", kDailyTask), expected_.presenceFailure == 0 ? 100 : int(expected_.presenceFailure));
  // Another logical name, or the same one in other letter case, is another task.
  EXPECT_FALSE(IsTaskPresentForUser(&cell, kFallbackTask));
  EXPECT_EQ(cell, expected_.presenceFailure);
  EXPECT_FALSE(IsTaskPresentForUser(&cell, u"novrakroupdater-1.0"));
  EXPECT_EQ(cell, expected_.presenceFailure);

  // 2.0 replaces a task of the same name; 1.0 refuses a new work item under a taken name.
  cell = 0;
  bool replaced = AddTaskToScheduler(&cell, kDailyTask, StartingIn(240), kAgent, kArguments, false);
  if (V1()) {
    EXPECT_FALSE(replaced);
    EXPECT_EQ(cell, scheduler::kAddFailed);
  } else {
    EXPECT_TRUE(replaced);
    EXPECT_EQ(cell, 0u);
  }

  EXPECT_TRUE(RemoveCurrentUserTask(&cell, kDailyTask));
  EXPECT_EQ(cell, 0u);
  EXPECT_FALSE(PathExists(Stored(kDailyTask)));
  EXPECT_FALSE(IsTaskPresentForUser(&cell, kDailyTask));
  EXPECT_EQ(cell, expected_.presenceFailure);

  // Nothing left to remove: done for 2.0, a failed deletion for 1.0.
  EXPECT_EQ(RemoveCurrentUserTask(&cell, kDailyTask), !V1());
  EXPECT_EQ(cell, V1() ? scheduler::kDeleteFailed : 0u);
}

TEST_P(SystemTaskScheduler, OneTimeTaskIsStoredUnlessTheSchedulerLacksTimeTriggers) {
  uint32_t cell = 0;
  bool added = AddTaskToScheduler(&cell, kFallbackTask, StartingIn(30), kNotifier, kArguments, true);
  EXPECT_EQ(added, expected_.oneTimeFailure == 0);
  EXPECT_EQ(cell, expected_.oneTimeFailure);
  EXPECT_EQ(PathExists(Stored(kFallbackTask)), added);
  if (added) {
    EXPECT_EQ(IsTaskPresentForUser(&cell, kFallbackTask), expected_.presenceFailure == 0);
    EXPECT_TRUE(RemoveCurrentUserTask(&cell, kFallbackTask));
    EXPECT_FALSE(PathExists(Stored(kFallbackTask)));
  }
}

TEST_P(SystemTaskScheduler, PeriodQueryAnswersFromTheTrigger) {
  uint32_t cell = 0;
  EXPECT_FALSE(IsAnyTaskScheduledForGivenPeriod(&cell, kDailyTask));
  EXPECT_EQ(cell, V1() ? scheduler::kActivateFailed : scheduler::kSchedulerUnavailable);

  struct Case {
    int minutesAhead;
    bool due;
  };
  for (Case c : {Case{20, true}, Case{40, false}}) {
    SCOPED_TRACE(c.minutesAhead);
    RemoveBoth();
    ASSERT_TRUE(AddTaskToScheduler(&cell, kDailyTask, StartingIn(c.minutesAhead), kAgent, kArguments, false));
    bool due = IsAnyTaskScheduledForGivenPeriod(&cell, kDailyTask);
    EXPECT_EQ(cell, expected_.periodFailure);
    if (expected_.periodFailure == 0) {
      EXPECT_EQ(due, c.due);
      EXPECT_EQ(AskChild("due", kDailyTask), c.due ? 100 : 0);
    } else {
      EXPECT_FALSE(due);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Generations, SystemTaskScheduler, ::testing::Values(Generation::V2, Generation::V1),
                         [](const ::testing::TestParamInfo<Generation>& info) {
                           return info.param == Generation::V1 ? std::string("TaskScheduler1") : std::string("TaskScheduler2");
                         });

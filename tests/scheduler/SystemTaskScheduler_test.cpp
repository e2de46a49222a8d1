// The operations on the machine's own scheduler: under Windows (Wine) the real Task
// Scheduler through COM, natively the stand-in store in a private folder. Each case runs on
// both generations; where Wine leaves a call unimplemented, the library's own outcome for
// that failure is what must show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "platform/FileSystem.h"
#include "platform/LocalClock.h"
#include "platform/SystemFacts.h"
#include "scheduler/SchedulerTestSupport.h"
#include "scheduler/TaskListing.h"
#include "scheduler/TaskScheduler.h"
#include "scheduler/TaskSchedulerAccess.h"
#include "scheduler/TaskSchedulerCodes.h"
#include "support/MachineGuard.h"
#include "support/TestSupport.h"
#include "support/WindowsMachine.h"

namespace {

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
  bool addReplaces;  // adding a task whose name is taken replaces it
};

std::string UserTaskName(const WideString& task) {
  platform::WorkstationUser user;
  platform::QueryWorkstationUser(user);
  return WideToUtf8(task) + "-" + user.logonDomain + "-" + user.userName;
}

// A morning, and a late evening from which a one-time task moves to the next day.
const platform::LocalDateTime kMorning{2031, 6, 12, 9, 30, 0};
const platform::LocalDateTime kLateEvening{2031, 6, 12, 23, 45, 0};

std::string MomentText(const platform::LocalDateTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

#ifdef _WIN32
int RunReg(const std::vector<std::string>& args) {
  testsupport::ChildProcess reg("C:\\windows\\system32\\reg.exe", args);
  return reg.Started() ? reg.Wait() : -1;
}

// Wine reports Windows XP to the second process while the object lives; a running process
// keeps the version it started with, so the 1.0 cases run in that process.
class MachineGeneration {
 public:
  // Wine's prefix is the tests' own. On a Windows machine the 2.0 round runs against its
  // scheduler under task names of the tests' own; 1.0 is played through Wine's registry only.
  explicit MachineGeneration(Generation generation) : xp_(generation == Generation::V1) {
    if (xp_) {
      testsupport::RequireWine("it plays Windows XP through Wine's registry");
      testsupport::RequireMachineOfItsOwn("it plays Windows XP through Wine's registry");
    }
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
    // A Windows machine answers every 2.0 query, as Windows documents it.
    if (!testsupport::RunsUnderWine()) return Capabilities{0, 0, 0, true};
    // Wine's 1.0 NewWorkItem also takes a name that is in use and overwrites the job.
    return generation == Generation::V1
               ? Capabilities{0, 0, 0, true}
               : Capabilities{scheduler::kListTasksFailed, scheduler::kAddFailed,
                              scheduler::kRunTimesFailed, true};
  }
  // Wine's 1.0 NewWorkItem refuses a name with a full stop (0x80070057), so the 1.0 round
  // there uses the names without it; WineTaskScheduler1 shows what the library's own get.
  static WideString TaskName(Generation generation, WideString name) {
    // The user's own updater tasks stay untouched; run-tests.cmd removes what a test left.
    if (!testsupport::MachineIsTheTestsOwn()) return u"TavrinTest-" + name;
    if (generation == Generation::V1) std::replace(name.begin(), name.end(), u'.', u'_');
    return name;
  }
  // Wine's XML store keeps author and settings but no triggers or actions; a 1.0 job file
  // holds the work-item flags at 0x30 and the offset of its trigger list at 0x16.
  static void ExpectStoredDefinition(Generation generation, bool oneTime,
                                     const std::string& stored) {
    if (generation == Generation::V2) {
      EXPECT_NE(stored.find("<Author>Author Name</Author>"), std::string::npos) << stored;
      if (!oneTime)
        EXPECT_NE(stored.find("<StartWhenAvailable>true</StartWhenAvailable>"), std::string::npos)
            << stored;
      return;
    }
    ASSERT_GE(stored.size(), 0x34u);
    EXPECT_EQ(Word32(stored, 0x30), oneTime ? 0x2002u : 0x2000u);
    std::size_t triggers = Word16(stored, 0x16);
    ASSERT_GE(stored.size(), triggers + 2 + 48);
    EXPECT_EQ(Word16(stored, triggers), 1u);
    std::size_t trigger = triggers + 2;
    EXPECT_EQ(Word16(stored, trigger), 48u);
    EXPECT_EQ(Word32(stored, trigger + 32), oneTime ? 0u : 1u);  // once or daily
    if (!oneTime) EXPECT_EQ(Word16(stored, trigger + 36), 1u);   // every day
  }
  static std::string StoredTaskPath(Generation generation, const std::string& userTask) {
    return generation == Generation::V1 ? "C:\\windows\\Tasks\\" + userTask + ".job"
                                        : "C:\\windows\\system32\\tasks\\" + userTask;
  }
  // Only this process plays the moment: the second process and Wine's scheduler keep the
  // real clock, and the second process takes its start from that same clock.
  static void PlayMoment(const platform::LocalDateTime* moment) {
    platform::SetLocalDateTimeForTesting(moment);
  }

 private:
  static uint32_t Word16(const std::string& bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
  }
  static uint32_t Word32(const std::string& bytes, std::size_t at) {
    return Word16(bytes, at) | Word16(bytes, at + 2) << 16;
  }
  static std::string Key(const char* exe) {
    return std::string("HKCU\\Software\\Wine\\AppDefaults\\") + exe;
  }
  static constexpr const char* kPrograms[] = {"tavrin_child_sched.exe"};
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
    testsupport::SetEnvironment("TAVRIN_OS_VERSION",
                                generation == Generation::V1 ? "5.1.2600" : "6.1.7601");
    storedFolder_ = folder_.Path();
  }
  ~MachineGeneration() {
    testsupport::SetEnvironment("TAVRIN_TASK_FOLDER", "");
    testsupport::SetEnvironment("TAVRIN_OS_VERSION", "");
  }
  // As Windows documents it, 1.0 refuses a new work item under a name in use.
  static Capabilities Expected(Generation generation) {
    return Capabilities{0, 0, 0, generation == Generation::V2};
  }
  static WideString TaskName(Generation, WideString name) { return name; }
  // The stand-in keeps the whole definition.
  static void ExpectStoredDefinition(Generation generation, bool oneTime,
                                     const std::string& stored) {
    std::vector<std::string> marks = {
        std::string("program=") + (oneTime ? kNotifier : kAgent) + "\n",
        "arguments=-mode=scheduled \n", oneTime ? "trigger=once\n" : "trigger=daily\n"};
    if (generation == Generation::V1) {
      platform::WorkstationUser user;
      platform::QueryWorkstationUser(user);
      marks.push_back(oneTime ? "flags=8194\n" : "flags=8192\n");
      marks.push_back("account=" + user.logonDomain + "\\" + user.userName + "\n");
    } else {
      marks.push_back("author=Author Name\n");
      if (oneTime) {
        marks.push_back("deleteExpiredTaskAfter=PT1M\n");
        marks.push_back("idleWaitTimeout=PT5M\n");
      } else {
        marks.push_back("startWhenAvailable=1\n");
      }
    }
    if (!oneTime) marks.push_back("interval=1\n");
    for (const std::string& mark : marks)
      EXPECT_NE(stored.find(mark), std::string::npos) << mark << " in " << stored;
  }
  static std::string StoredTaskPath(Generation, const std::string& userTask) {
    return JoinPath(storedFolder_, userTask + ".task");
  }
  // The second process and the stand-in's store read the same moment as this process.
  static void PlayMoment(const platform::LocalDateTime* moment) {
    platform::SetLocalDateTimeForTesting(moment);
    testsupport::SetEnvironment("TAVRIN_LOCAL_TIME", moment ? MomentText(*moment) : "");
  }

 private:
  testsupport::TempFolder folder_;
  static inline std::string storedFolder_;
};
#endif

class SystemTaskScheduler : public ::testing::TestWithParam<Generation> {
 protected:
  SystemTaskScheduler()
      : machine_(GetParam()),
        expected_(MachineGeneration::Expected(GetParam())),
        kDailyTask(MachineGeneration::TaskName(GetParam(), ::kDailyTask)),
        kFallbackTask(MachineGeneration::TaskName(GetParam(), ::kFallbackTask)) {}
  // Every case runs at a moment of its own, never at the hour the suite happens to run.
  void SetUp() override {
    At(kMorning);
    RemoveBoth();
  }
  void TearDown() override {
    RemoveBoth();
    MachineGeneration::PlayMoment(nullptr);
  }
  void At(const platform::LocalDateTime& moment) { MachineGeneration::PlayMoment(&moment); }

  void RemoveBoth() {
    uint32_t cell = 0;
    Remove(kDailyTask, cell);
    Remove(kFallbackTask, cell);
  }
  bool V1() const { return GetParam() == Generation::V1; }
  std::string Stored(const WideString& task) const {
    return MachineGeneration::StoredTaskPath(GetParam(), UserTaskName(task));
  }

  // The 1.0 generation runs in the second process; 2.0 here, with the second process asked
  // where another process's view matters.
  bool InChild(const std::vector<std::string>& args, uint32_t& cell) {
    testsupport::ChildProcess child(testsupport::ProgramPath("tavrin_child_sched"), args);
    int code = child.Started() ? child.Wait() : -1;
    EXPECT_GE(code, 0);
    EXPECT_LT(code, 200);
    cell = static_cast<uint32_t>(code % 100);
    return code >= 100;
  }
  bool Add(const WideString& task, int minutesAhead, const char* program, bool oneTime,
           uint32_t& cell) {
    if (V1()) {
      return InChild({"add", WideToUtf8(task), std::to_string(minutesAhead),
                      oneTime ? "once" : "daily", program},
                     cell);
    }
    cell = 0;
    return AddTaskToScheduler(&cell, task, schedtest::StartingIn(minutesAhead), program, kArguments,
                              oneTime);
  }
  bool Remove(const WideString& task, uint32_t& cell) {
    return V1() ? InChild({"remove", WideToUtf8(task)}, cell) : RemoveCurrentUserTask(&cell, task);
  }
  bool Present(const WideString& task, uint32_t& cell, bool otherProcess = false) {
    return V1() || otherProcess ? InChild({"present", WideToUtf8(task)}, cell)
                                : IsTaskPresentForUser(&cell, task);
  }
  bool Due(const WideString& task, uint32_t& cell, bool otherProcess = false) {
    return V1() || otherProcess ? InChild({"due", WideToUtf8(task)}, cell)
                                : IsAnyTaskScheduledForGivenPeriod(&cell, task);
  }

  MachineGeneration machine_;
  Capabilities expected_;
  const WideString kDailyTask;
  const WideString kFallbackTask;
};

}  // namespace

TEST_P(SystemTaskScheduler, DailyTaskIsStoredFoundReplacedAndRemoved) {
  uint32_t cell = 0;
  ASSERT_TRUE(Add(kDailyTask, 180, kAgent, false, cell));
  EXPECT_EQ(cell, 0u);
  ASSERT_TRUE(PathExists(Stored(kDailyTask)));
  MachineGeneration::ExpectStoredDefinition(GetParam(), false,
                                            testsupport::ReadFileBytes(Stored(kDailyTask)));

  const bool answers = expected_.presenceFailure == 0;
  EXPECT_EQ(Present(kDailyTask, cell), answers);
  EXPECT_EQ(cell, expected_.presenceFailure);
  EXPECT_EQ(Present(kDailyTask, cell, /*otherProcess=*/true), answers);
  EXPECT_EQ(cell, expected_.presenceFailure);
  // Another logical name, or the same one in other letter case, is another task.
  EXPECT_FALSE(Present(kFallbackTask, cell));
  EXPECT_EQ(cell, expected_.presenceFailure);
  EXPECT_FALSE(Present(MachineGeneration::TaskName(GetParam(), u"novrakroupdater-1.0"), cell));
  EXPECT_EQ(cell, expected_.presenceFailure);

  bool replaced = Add(kDailyTask, 240, kAgent, false, cell);
  EXPECT_EQ(replaced, expected_.addReplaces);
  EXPECT_EQ(cell, expected_.addReplaces ? 0u : scheduler::kAddFailed);
  EXPECT_TRUE(PathExists(Stored(kDailyTask)));

  EXPECT_TRUE(Remove(kDailyTask, cell));
  EXPECT_EQ(cell, 0u);
  EXPECT_FALSE(PathExists(Stored(kDailyTask)));
  EXPECT_FALSE(Present(kDailyTask, cell));
  EXPECT_EQ(cell, expected_.presenceFailure);

  // Nothing left to remove: done for 2.0, a failed deletion for 1.0.
  EXPECT_EQ(Remove(kDailyTask, cell), !V1());
  EXPECT_EQ(cell, V1() ? scheduler::kDeleteFailed : 0u);
}

// Added 20 minutes ahead, the one-time task is due within the half hour, also late in the
// evening, when its start falls on the next day.
TEST_P(SystemTaskScheduler, OneTimeTaskIsStoredUnlessTheSchedulerLacksTimeTriggers) {
  for (const platform::LocalDateTime& moment : {kMorning, kLateEvening}) {
    SCOPED_TRACE(MomentText(moment));
    At(moment);
    uint32_t cell = 0;
    bool added = Add(kFallbackTask, 20, kNotifier, true, cell);
    EXPECT_EQ(added, expected_.oneTimeFailure == 0);
    EXPECT_EQ(cell, expected_.oneTimeFailure);
    EXPECT_EQ(PathExists(Stored(kFallbackTask)), added);
    if (added) {
      MachineGeneration::ExpectStoredDefinition(GetParam(), true,
                                                testsupport::ReadFileBytes(Stored(kFallbackTask)));
      EXPECT_EQ(Present(kFallbackTask, cell), expected_.presenceFailure == 0);
      EXPECT_EQ(Due(kFallbackTask, cell), expected_.periodFailure == 0);
      EXPECT_TRUE(Remove(kFallbackTask, cell));
      EXPECT_FALSE(PathExists(Stored(kFallbackTask)));
    }
  }
}

TEST_P(SystemTaskScheduler, PeriodQueryAnswersFromTheTrigger) {
  uint32_t cell = 0;
  EXPECT_FALSE(Due(kDailyTask, cell));
  EXPECT_EQ(cell, V1() ? scheduler::kActivateFailed : scheduler::kSchedulerUnavailable);

  struct Case {
    platform::LocalDateTime moment;
    int minutesAhead;
    bool due;
  };
  for (Case c : {Case{kMorning, 20, true}, Case{kMorning, 40, false}, Case{kLateEvening, 20, true},
                 Case{kLateEvening, 40, false}}) {
    SCOPED_TRACE(MomentText(c.moment) + " + " + std::to_string(c.minutesAhead));
    At(c.moment);
    RemoveBoth();
    ASSERT_TRUE(Add(kDailyTask, c.minutesAhead, kAgent, false, cell));
    bool due = Due(kDailyTask, cell);
    EXPECT_EQ(cell, expected_.periodFailure);
    EXPECT_EQ(due, expected_.periodFailure == 0 && c.due);
    EXPECT_EQ(Due(kDailyTask, cell, /*otherProcess=*/true), expected_.periodFailure == 0 && c.due);
  }
}

TEST_P(SystemTaskScheduler, ListingShowsWhatTheSchedulerTellsOfTheLibrarysTasks) {
  // The library lists its own task names, which on a user's machine are the user's tasks.
  if (!V1()) testsupport::RequireMachineOfItsOwn("it adds the library's own daily task");
  if (kDailyTask != ::kDailyTask) GTEST_SKIP() << "this machine serves 1.0 only to another process";
  uint32_t cell = 0;
  ASSERT_TRUE(Add(kDailyTask, 180, kAgent, false, cell));
  std::vector<std::string> lines = scheduler::DescribeLibraryTasks();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("task=\"" + UserTaskName(kDailyTask) + "\" present=1 ", 0), 0u)
      << lines[0];
  EXPECT_EQ(lines[1], "task=\"" + UserTaskName(kFallbackTask) + "\" present=0 code=" +
                          std::to_string(V1() ? scheduler::kActivateFailed
                                              : scheduler::kSchedulerUnavailable));
  if (expected_.periodFailure == 0) {  // a scheduler that keeps triggers and actions
    EXPECT_NE(lines[0].find(std::string("program=\"") + kAgent +
                            "\" arguments=\"-mode=scheduled \" trigger=\"daily from "),
              std::string::npos)
        << lines[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Generations, SystemTaskScheduler,
                         ::testing::Values(Generation::V2, Generation::V1),
                         [](const ::testing::TestParamInfo<Generation>& info) {
                           return info.param == Generation::V1 ? std::string("TaskScheduler1")
                                                               : std::string("TaskScheduler2");
                         });

#ifdef _WIN32
TEST(WineTaskScheduler1, NewWorkItemRefusesTheLibrarysOwnTaskNames) {
  MachineGeneration xp(Generation::V1);
  for (const WideString& task : {::kDailyTask, ::kFallbackTask}) {
    testsupport::ChildProcess child(testsupport::ProgramPath("tavrin_child_sched"),
                                    {"add", WideToUtf8(task), "180", "daily", kAgent});
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.Wait(), static_cast<int>(scheduler::kAddFailed));
  }
}

// A 1.0 call joins COM on its caller's thread and leaves it again on every path: a thread that
// made one is in no apartment afterwards, and its own first CoInitialize gives S_OK, not
// S_FALSE. Each call is about a task that does not exist, so that nothing is changed.
TEST(WineTaskScheduler1, ACallLeavesItsThreadOutOfCom) {
  scheduler::SchedulerPlatform machine = scheduler::SystemSchedulerPlatform();
  machine.isVistaOrLater = [] { return false; };
  const WideString task = u"TavrinTest-NoSuchTask";
  struct Call {
    const char* name;
    bool (*run)(const scheduler::SchedulerPlatform&, uint32_t*, const WideString&);
  };
  const Call calls[] = {
      {"presence", &scheduler::IsTaskPresentForUser},
      {"period", &scheduler::IsAnyTaskScheduledForGivenPeriod},
      {"removal", &scheduler::RemoveCurrentUserTask},
  };
  for (const Call& call : calls) {
    SCOPED_TRACE(call.name);
    bool answered = true;
    long rejoined = -1;
    std::thread([&] {
      uint32_t cell = 0;
      answered = call.run(machine, &cell, task);
      rejoined = testsupport::RejoinComApartment();
    }).join();
    EXPECT_FALSE(answered);
    EXPECT_EQ(rejoined, 0L);  // S_OK
  }
}
#endif

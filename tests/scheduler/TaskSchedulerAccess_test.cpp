/*
 * Runs the task scheduler library against a recording fake of the machine and checks what it
 * calls, stores and logs. RunOperation sends one of five operations through a fake platform built
 * from a shared FakeState, which holds the planned failures, task names and held calls going in,
 * and the recorded calls and log lines coming out. The 1.0 tests need no waiting for a worker; the
 * 2.0 tests also call the worker functions directly, and let workers outlast their caller's wait.
 * Where a worker can outlive its caller, a test first waits for the hold, releases it, and reads
 * the final record only once the schedulers are gone.
 */
#include "scheduler/TaskSchedulerAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "scheduler/FakeScheduler.h"
#include "scheduler/TaskSchedulerCodes.h"

namespace {

namespace pt = boost::posix_time;
namespace gr = boost::gregorian;
using faketasks::FakeState;
using faketasks::MakeFakePlatform;
using scheduler::kFail;
using scheduler::SchedulerPlatform;

// The fake's clock reading in most tests. With a thirty-minute window it puts the limit at 12:30
// on the same day, which the run-time cases are built around.
const pt::ptime kNoon(gr::date(2024, 3, 7), pt::hours(12));
const WideString kDailyTask = u"NovraKROUpdater-1.0";
const WideString kFallbackTask = u"NovraKROUpdater-1.0 Fallback";
// The name under which the scheduler knows kDailyTask for this user: the logical name, then
// "-CORP" for the logon domain, then "-alice" for the user name.
const std::string kUserDailyTask = "NovraKROUpdater-1.0-CORP-alice";
const char* const kArguments[] = {"-mode=scheduled", nullptr};
// A start value that no expected result equals. A cell that must end as 0 therefore passes only if
// the call really wrote 0, not if it left the cell alone.
constexpr uint32_t kUntouched = 0xDEAD;

// The two adds are separate entries because they differ in trigger, flags and settings, so some
// calls can fail in only one of them.
enum class Operation { AddDaily, AddOnce, Remove, Present, Due };

// Labels the failing case in the test output; no expectation depends on these texts.
const char* Name(Operation operation) {
  switch (operation) {
    case Operation::AddDaily:
      return "add daily";
    case Operation::AddOnce:
      return "add once";
    case Operation::Remove:
      return "remove";
    case Operation::Present:
      return "present";
    case Operation::Due:
      return "due";
  }
  // Reached only by a value that is none of the enumerators; the switch has no default, so a
  // compiler can still warn about a new operation without a label.
  return "";
}

// Returns the operation's own answer and leaves its code in the cell. The machine is passed in
// explicitly, so nothing here touches the real scheduler. For Present and Due, false can mean a
// plain "no" as well as a failure, and only the cell tells the two apart.
bool RunOperation(Operation operation, const SchedulerPlatform& machine, uint32_t& cell) {
  // The fields run hour, minute, day, month, year: 02:05 on 20 November 2031. The date lies far
  // from kNoon on purpose of contrast: a trigger dated 2031 took its date from the schedule, one
  // dated 2024 took it from the clock.
  TaskSchedule schedule{2, 5, 20, 11, 2031};
  switch (operation) {
    case Operation::AddDaily:
      return scheduler::AddTaskToScheduler(machine, &cell, kDailyTask, schedule,
                                           "C:\\Program Files (x86)\\Agent\\StartupAgent.exe",
                                           kArguments, false);
    case Operation::AddOnce:
      return scheduler::AddTaskToScheduler(machine, &cell, kFallbackTask, schedule,
                                           "C:\\Notifier\\KRO Updates Notifier.exe", kArguments,
                                           true);
    case Operation::Remove:
      return scheduler::RemoveCurrentUserTask(machine, &cell, kDailyTask);
    case Operation::Present:
      return scheduler::IsTaskPresentForUser(machine, &cell, kDailyTask);
    case Operation::Due:
      return scheduler::IsAnyTaskScheduledForGivenPeriod(machine, &cell, kDailyTask);
  }
  return false;
}

// COM is left exactly once, after every other call, and only when joining it succeeded.
void ExpectApartmentDiscipline(const std::vector<std::string>& calls, bool initializeFailed) {
  // The whole record is counted, so the state must have served one operation only. Two runs on the
  // same state would show two leaves and fail here.
  long leaves = std::count(calls.begin(), calls.end(), "Uninitialize");
  if (initializeFailed) {
    EXPECT_EQ(leaves, 0);
  } else {
    // Guards the call of back() below, which is undefined on an empty vector. A failing ASSERT
    // returns from this helper only; the calling test carries on.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(leaves, 1);
    EXPECT_EQ(calls.back(), "Uninitialize");
  }
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool AnyStartsWith(const std::vector<std::string>& lines, const std::string& head) {
  // Searching backwards from position 0 can match only at the start of the line, so this is a
  // prefix test that doesn't scan the rest. It lets a test name a call without its arguments:
  // "RegisterTask" finds "RegisterTask(...)".
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.rfind(head, 0) == 0; });
}

bool AnyEndsWith(const std::vector<std::string>& lines, const std::string& tail) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    // The size check must come first: for a line shorter than the tail the unsigned subtraction
    // would wrap to a huge position, and compare would throw out_of_range.
    return line.size() >= tail.size() &&
           line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
  });
}

}  // namespace

TEST(BuildUserTaskName, AppendsLogonDomainAndUserName) {
  auto state = std::make_shared<FakeState>();
  SchedulerPlatform machine = MakeFakePlatform(state, true, kNoon);
  scheduler::UserTaskName user;
  uint32_t cell = 0;
  ASSERT_TRUE(scheduler::BuildUserTaskName(machine, &cell, kDailyTask, user));
  EXPECT_EQ(WideToUtf8(user.name), kUserDailyTask);
  // The name takes two queries of the workstation. The first one's failure is reported as the user
  // name's, the second one's as the logon domain's, as the next test shows.
  EXPECT_EQ(state->userQueries, 2);
  EXPECT_EQ(cell, 0u);
}

// Goes through five operations, both generations and either query failing, twenty combinations in
// all. The user's task name is needed before anything else, so a failure here must end the
// operation alike in both generations.
TEST(TaskSchedulerAccess, WorkstationQueryFailuresStoreTheirCodeBeforeAnySchedulerWork) {
  const Operation operations[] = {Operation::AddDaily, Operation::AddOnce, Operation::Remove,
                                  Operation::Present, Operation::Due};
  for (bool vista : {false, true}) {
    for (Operation operation : operations) {
      for (bool firstFails : {true, false}) {
        SCOPED_TRACE(std::string(Name(operation)) + (vista ? " 2.0" : " 1.0") +
                     (firstFails ? " first" : " second"));
        auto state = std::make_shared<FakeState>();
        (firstFails ? state->firstUserQuery : state->secondUserQuery) = 2221;
        uint32_t cell = 0;
        EXPECT_FALSE(RunOperation(operation, MakeFakePlatform(state, vista, kNoon), cell));
        // The cell gets the library's code for the query that failed, not the 2221 that the query
        // returned.
        EXPECT_EQ(cell, firstFails ? scheduler::kUserNameFailed : scheduler::kLogonDomainFailed);
        // An empty record means that COM was not even joined, which is why the apartment check
        // isn't used here: it demands a leave whenever joining didn't fail.
        EXPECT_TRUE(state->Calls().empty());
      }
    }
  }
}

// Makes one call fail at a time and expects false, that step's code and a left apartment. Joining
// COM and creating the scheduler share code 62, so the code alone doesn't tell which of them
// failed. The codes are written as numbers, so renumbering a constant breaks the table.
TEST(TaskSchedulerV1, EachFailingCallStoresItsCodeAndLeavesCom) {
  struct Case {
    Operation operation;
    const char* failingCall;
    uint32_t code;
  };
  const Case cases[] = {
      {Operation::AddDaily, "Initialize", 62},
      {Operation::AddDaily, "CreateScheduler", 62},
      {Operation::AddDaily, "NewWorkItem", 51},
      {Operation::AddDaily, "SetApplicationName", 52},
      {Operation::AddDaily, "SetParameters", 94},
      {Operation::AddDaily, "SetAccountInformation", 53},
      {Operation::AddDaily, "SetFlags", 54},
      {Operation::AddOnce, "SetFlags", 54},
      {Operation::AddDaily, "CreateTrigger", 55},
      {Operation::AddDaily, "SetTrigger", 56},
      {Operation::AddOnce, "SaveWorkItem", 58},
      {Operation::Remove, "Initialize", 62},
      {Operation::Remove, "CreateScheduler", 62},
      {Operation::Remove, "DeleteWorkItem", 63},
      {Operation::Present, "Initialize", 62},
      {Operation::Present, "CreateScheduler", 62},
      {Operation::Present, "EnumWorkItems", 61},
      {Operation::Due, "Initialize", 62},
      {Operation::Due, "CreateScheduler", 62},
      {Operation::Due, "ActivateWorkItem", 59},
      {Operation::Due, "GetNextRunTime", 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(Name(c.operation)) + " " + c.failingCall);
    auto state = std::make_shared<FakeState>();
    // Failures are looked up by the call's bare name, without arguments; a misspelt name would
    // plan no failure at all and the operation would then run through.
    state->failures[c.failingCall] = kFail;
    uint32_t cell = kUntouched;
    EXPECT_FALSE(RunOperation(c.operation, MakeFakePlatform(state, false, kNoon), cell));
    EXPECT_EQ(cell, c.code);
    std::vector<std::string> calls = state->Calls();
    // Only a failed Initialize excuses the worker from leaving COM. After every later failure the
    // leave is still owed, and it must still come last.
    ExpectApartmentDiscipline(calls, std::string(c.failingCall) == "Initialize");
  }
}

// Pins the whole sequence of calls, so moving, adding or dropping a step fails here. Both work
// items take date and time from the schedule, 2031-11-20 at 02:05, unlike the 2.0 daily task. The
// one-time item differs by a second SetFlags that adds bit 0x2 to 0x2000, and by trigger type 0
// with interval 0 in place of type 1 with interval 1. The blank after "-mode=scheduled" is the one
// BuildArgumentText puts behind each argument.
TEST(TaskSchedulerV1, AddsTheDailyAndTheOneTimeWorkItem) {
  struct Case {
    Operation operation;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {Operation::AddDaily,
       {"Initialize", "CreateScheduler", "NewWorkItem(NovraKROUpdater-1.0-CORP-alice)",
        "SetApplicationName(C:\\Program Files (x86)\\Agent\\StartupAgent.exe)",
        "SetParameters(-mode=scheduled |)", "SetAccountInformation(CORP\\alice)",
        "SetFlags(0x2000)", "ReleaseScheduler", "CreateTrigger",
        "SetTrigger(size=48 begin=2031-11-20 start=02:05 type=1 interval=1)", "SaveWorkItem",
        "Uninitialize"}},
      {Operation::AddOnce,
       {"Initialize", "CreateScheduler", "NewWorkItem(NovraKROUpdater-1.0 Fallback-CORP-alice)",
        "SetApplicationName(C:\\Notifier\\KRO Updates Notifier.exe)",
        "SetParameters(-mode=scheduled |)", "SetAccountInformation(CORP\\alice)",
        "SetFlags(0x2000)", "SetFlags(0x2002)", "ReleaseScheduler", "CreateTrigger",
        "SetTrigger(size=48 begin=2031-11-20 start=02:05 type=0 interval=0)", "SaveWorkItem",
        "Uninitialize"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Name(c.operation));
    auto state = std::make_shared<FakeState>();
    uint32_t cell = kUntouched;
    EXPECT_TRUE(RunOperation(c.operation, MakeFakePlatform(state, false, kNoon), cell));
    EXPECT_EQ(cell, 0u);
    EXPECT_EQ(state->Calls(), c.expected);
    // A successful 1.0 add writes nothing to the log; the start-up and success lines belong to the
    // 2.0 workers.
    EXPECT_TRUE(state->LogLines().empty());
  }
}

// The job is sought under the user's task name with ".job" appended, so the bare name doesn't
// match. A match ends the search within its batch: with seven names the first call delivers five,
// the second delivers the last two with the match among them, and no third call is made. A single
// name that doesn't match takes two calls, since only an empty batch ends the listing.
TEST(TaskSchedulerV1, PresenceLooksForTheJobNameCaseSensitivelyInBatchesOfFive) {
  struct Case {
    std::vector<std::string> jobs;
    bool present;
    long batches;  // calls of Next, the last one delivering nothing unless a name matched
  };
  const Case cases[] = {
      {{}, false, 1},
      {{"NovraKROUpdater-1.0-CORP-alice.job"}, true, 1},
      {{"NovraKROUpdater-1.0-CORP-alice"}, false, 2},
      {{"novrakroupdater-1.0-corp-alice.job"}, false, 2},
      {{"NovraKROUpdater-1.0-CORP-bob.job", "NovraKROUpdater-1.0-OTHER-alice.job"}, false, 2},
      {{"a.job", "b.job", "c.job", "d.job", "e.job", "f.job", "NovraKROUpdater-1.0-CORP-alice.job"},
       true,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.jobs.size());
    auto state = std::make_shared<FakeState>();
    state->taskNames = c.jobs;
    uint32_t cell = kUntouched;
    EXPECT_EQ(RunOperation(Operation::Present, MakeFakePlatform(state, false, kNoon), cell),
              c.present);
    // Not finding the task is an answer, not a failure, so the cell is 0 in the absent cases too.
    EXPECT_EQ(cell, 0u);
    std::vector<std::string> calls = state->Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "NextWorkItemNames(5)"), c.batches);
    ExpectApartmentDiscipline(calls, false);
  }
}

// The limit is exclusive: from 12:00 a run at 12:29 is due and one at 12:30 is not. A run at 12:10
// on the next day shows that the date counts and not just the time of day. An all-zero next run
// time gives a plain "not due" with cell 0 instead of an error.
TEST(TaskSchedulerV1, PeriodQueryIsTrueForANextRunBeforeThirtyMinutesFromNow) {
  struct Case {
    scheduler::LocalTimeV1 next;
    bool due;
  };
  const Case cases[] = {
      {{2024, 3, 7, 12, 0}, true},   {{2024, 3, 7, 12, 29}, true},  {{2024, 3, 7, 12, 30}, false},
      {{2024, 3, 7, 12, 40}, false}, {{2024, 3, 8, 12, 10}, false}, {{0, 0, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.next.day) + " " + std::to_string(c.next.hour) + ":" +
                 std::to_string(c.next.minute));
    auto state = std::make_shared<FakeState>();
    state->nextRunTime = c.next;
    uint32_t cell = kUntouched;
    EXPECT_EQ(RunOperation(Operation::Due, MakeFakePlatform(state, false, kNoon), cell), c.due);
    EXPECT_EQ(cell, 0u);
    EXPECT_TRUE(Contains(state->Calls(), "ActivateWorkItem(NovraKROUpdater-1.0-CORP-alice)"));
  }
}

// The 1.0 removal deletes by name without looking first whether the task exists, so a missing task
// surfaces as a failed DeleteWorkItem, code 63 in the table above.
TEST(TaskSchedulerV1, RemoveDeletesTheUsersTask) {
  auto state = std::make_shared<FakeState>();
  uint32_t cell = kUntouched;
  EXPECT_TRUE(RunOperation(Operation::Remove, MakeFakePlatform(state, false, kNoon), cell));
  EXPECT_EQ(cell, 0u);
  EXPECT_EQ(state->Calls(), (std::vector<std::string>{
                                "Initialize", "CreateScheduler",
                                "DeleteWorkItem(NovraKROUpdater-1.0-CORP-alice)", "Uninitialize"}));
}

// Checks two layers for each failing call: the worker's own code in params.errorCell, and the
// public add, which replaces whatever the worker stored by kAddFailed. A failing
// SetIdleWaitTimeout stores 0, so a zero in the worker's cell doesn't prove that the task was
// added.
TEST(TaskSchedulerV2, AddWorkerStoresTheCodeOfTheFailingCallAndTheAddReports51) {
  struct Case {
    bool oneTime;
    const char* failingCall;
    uint32_t workerCode;
  };
  const Case cases[] = {
      {false, "Initialize", 62},
      {false, "CreateService", 62},
      {false, "Connect", 51},
      {false, "OpenRootFolder", 51},
      {false, "NewTask", 51},
      {false, "SetAuthor", 51},
      {false, "GetSettings", 54},
      {false, "SetStartWhenAvailable", 54},
      {true, "SetIdleWaitTimeout", 0},
      {false, "GetTriggers", 55},
      {false, "CreateDailyTrigger", 55},
      {true, "CreateTimeTrigger", 55},
      {false, "CreateExecAction", 51},
      {true, "RegisterTask", 58},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failingCall);
    auto state = std::make_shared<FakeState>();
    state->failures[c.failingCall] = kFail;
    SchedulerPlatform machine = MakeFakePlatform(state, true, kNoon);

    scheduler::TaskThreadParams params;
    params.oneTime = c.oneTime;
    params.userTaskName = Utf8ToWide(kUserDailyTask);
    // The worker runs here on the test's own thread. Its return value is 0 even when a step
    // failed, so the outcome has to be read from the params.
    EXPECT_EQ(scheduler::AddTaskToSchedulerInThread(machine, params), 0u);
    EXPECT_EQ(params.errorCell.load(), c.workerCode);
    // Must stay ahead of the second run below: both runs share this state, and afterwards the
    // record would hold two leaves.
    ExpectApartmentDiscipline(state->Calls(), std::string(c.failingCall) == "Initialize");
    // Together with the code this shows that the worker didn't succeed; it is the check that
    // matters for the SetIdleWaitTimeout case, whose code is 0.
    EXPECT_FALSE(Contains(state->LogLines(), "2 add  task thread returns  true."));

    uint32_t cell = kUntouched;
    EXPECT_FALSE(RunOperation(c.oneTime ? Operation::AddOnce : Operation::AddDaily, machine, cell));
    // For instance a failing RegisterTask leaves 58 with the worker, but 51 with the caller.
    EXPECT_EQ(cell, scheduler::kAddFailed);
  }
}

// The public queries hand the worker's code on unchanged, while the public removal turns it into
// 51. The same call may also carry different codes: a failing OpenRootFolder is 61 for the
// presence query, but 62 for the period query and the removal.
TEST(TaskSchedulerV2, QueryAndRemoveWorkersStoreTheCodeOfTheFailingCall) {
  struct Case {
    Operation operation;
    const char* failingCall;
    uint32_t workerCode;  // what the worker stores
    uint32_t code;        // what the caller's cell holds afterwards
  };
  const Case cases[] = {
      {Operation::Remove, "Initialize", 62, 51},  {Operation::Remove, "CreateService", 62, 51},
      {Operation::Remove, "Connect", 62, 51},     {Operation::Remove, "OpenRootFolder", 62, 51},
      {Operation::Present, "Initialize", 62, 62}, {Operation::Present, "CreateService", 62, 62},
      {Operation::Present, "Connect", 62, 62},    {Operation::Present, "OpenRootFolder", 61, 61},
      {Operation::Present, "ListTasks", 61, 61},  {Operation::Present, "GetTaskCount", 61, 61},
      {Operation::Due, "Initialize", 62, 62},     {Operation::Due, "CreateService", 62, 62},
      {Operation::Due, "Connect", 62, 62},        {Operation::Due, "OpenRootFolder", 62, 62},
      {Operation::Due, "OpenTask", 62, 62},       {Operation::Due, "CountRunTimes", 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(Name(c.operation)) + " " + c.failingCall);
    auto state = std::make_shared<FakeState>();
    // A matching task and a pending run are supplied, so that without the planned failure either
    // query would answer true. The false below can then come only from the failure.
    state->taskNames = {kUserDailyTask};
    state->runTimes = 1;
    state->failures[c.failingCall] = kFail;
    uint32_t cell = kUntouched;
    EXPECT_FALSE(RunOperation(c.operation, MakeFakePlatform(state, true, kNoon), cell));
    EXPECT_EQ(cell, c.code);
    ExpectApartmentDiscipline(state->Calls(), std::string(c.failingCall) == "Initialize");

    // The direct call of the worker gets a state of its own with the same plan, which keeps its
    // calls out of the record of the run through the public function.
    auto workerState = std::make_shared<FakeState>();
    workerState->taskNames = state->taskNames;
    workerState->runTimes = state->runTimes;
    workerState->failures = state->failures;
    scheduler::TaskThreadParams params;
    params.userTaskName = Utf8ToWide(kUserDailyTask);
    auto* worker = c.operation == Operation::Remove ? &scheduler::RemoveCurrentUserTaskInThread
                   : c.operation == Operation::Present
                       ? &scheduler::IsTaskPresentForUserInThread
                       : &scheduler::IsAnyTaskScheduledForGivenPeriodInThread;
    EXPECT_EQ(worker(MakeFakePlatform(workerState, true, kNoon), params), 0u);
    EXPECT_EQ(params.errorCell.load(), c.workerCode);
  }
}

// AddOnce is left out because both adds go through the same worker, told apart by params.oneTime.
// The two start-up results are the first lines of the log, in this order.
TEST(TaskSchedulerV2, WorkersLogTheirInitialisationResults) {
  const std::pair<Operation, const char*> workers[] = {
      {Operation::AddDaily, "AddTaskToSchedulerInThread"},
      {Operation::Remove, "RemoveCurrentUserTaskInThread"},
      {Operation::Present, "IsTaskPresentForUserInThread"},
      {Operation::Due, "IsAnyTaskScheduledForGivenPeriodInThread"},
  };
  for (const auto& [operation, worker] : workers) {
    SCOPED_TRACE(worker);
    auto state = std::make_shared<FakeState>();
    // As an unsigned number 0x80010119 is 2147549465; logged as a signed 32-bit value it would
    // read -2147417831 and the check below would fail.
    state->failures["InitializeSecurity"] = static_cast<scheduler::HResult>(0x80010119);
    uint32_t cell = 0;
    // The answer is ignored, since it differs by operation: with no tasks and no runs in the fake,
    // the two queries say false even though nothing stopped them.
    RunOperation(operation, MakeFakePlatform(state, true, kNoon), cell);
    std::vector<std::string> lines = state->LogLines();
    // Stops the test before lines[0] and lines[1] would be read from a shorter log.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string("3 ") + worker + " : CoInitialize -->  = 0");
    // A failed CoInitializeSecurity is logged as its unsigned number and the worker goes on.
    EXPECT_EQ(lines[1], std::string("3 ") + worker + " : CoInitializeSecurity -->  = 2147549465");
    EXPECT_TRUE(Contains(state->Calls(), "CreateService"));
  }
}

// In 2.0 a failed DeleteTask for a missing task still counts as removed, with cell 0 and the
// success line logged. The 1.0 removal reports false with code 63 when its deletion fails.
TEST(TaskSchedulerV2, RemoveSucceedsWhetherOrNotTheTaskExisted) {
  for (bool deleteFails : {false, true}) {
    auto state = std::make_shared<FakeState>();
    if (deleteFails) state->failures["DeleteTask"] = scheduler::kFileNotFound;
    uint32_t cell = kUntouched;
    EXPECT_TRUE(RunOperation(Operation::Remove, MakeFakePlatform(state, true, kNoon), cell));
    EXPECT_EQ(cell, 0u);
    EXPECT_TRUE(Contains(state->Calls(), "DeleteTask(NovraKROUpdater-1.0-CORP-alice)"));
    EXPECT_TRUE(Contains(state->LogLines(), "2 remove current  task thread returns  true."));
    ExpectApartmentDiscipline(state->Calls(), false);
  }
}

// Neither a longer name that begins with the user's task name nor one in other letter case is a
// match. An item whose name can't be read is skipped without an error. Items are counted from 1:
// with "other" first and the task second, failing item 1 still finds the task, while failing item
// 1 of a list holding the task alone gives "absent" with cell 0.
TEST(TaskSchedulerV2, PresenceMatchesTheWholeNameCaseSensitively) {
  struct Case {
    std::vector<std::string> tasks;
    std::map<int32_t, scheduler::HResult> unreadable;
    bool present;
    const char* logLine;  // the worker's verdict line, if any
  };
  const Case cases[] = {
      {{}, {}, false, nullptr},
      {{kUserDailyTask}, {}, true, "3 is  task present thread returns  true."},
      {{"novrakroupdater-1.0-corp-alice"}, {}, false, "3 is  task present thread returns  false."},
      {{kUserDailyTask + " Fallback", "NovraKROUpdater-1.0-CORP-bob"},
       {},
       false,
       "3 is  task present thread returns  false."},
      {{"other", kUserDailyTask}, {{1, kFail}}, true, "3 is  task present thread returns  true."},
      {{kUserDailyTask}, {{1, kFail}}, false, "3 is  task present thread returns  false."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tasks.size());
    auto state = std::make_shared<FakeState>();
    state->taskNames = c.tasks;
    state->unreadableItems = c.unreadable;
    uint32_t cell = kUntouched;
    EXPECT_EQ(RunOperation(Operation::Present, MakeFakePlatform(state, true, kNoon), cell),
              c.present);
    EXPECT_EQ(cell, 0u);
    std::vector<std::string> lines = state->LogLines();
    if (c.logLine) {
      // An empty folder gives the answer "absent" without a verdict line, so the log can't be
      // relied on to hold a verdict for each query.
      EXPECT_EQ(lines.back(), c.logLine);
    } else {
      EXPECT_FALSE(AnyEndsWith(lines, "returns  false."));
      EXPECT_FALSE(AnyEndsWith(lines, "returns  true."));
    }
    ExpectApartmentDiscipline(state->Calls(), false);
  }
}

// A listing counts as whole only from a worker that ended within the wait: one that read
// every name and then hung, here in leaving its apartment, has given no answer, whatever it
// had found by then. The same worker ending in time reports the task absent.
TEST(TaskSchedulerV2, PresenceFromAWorkerThatListedEveryNameButEndedLateIsUnknown) {
  for (bool endsLate : {false, true}) {
    SCOPED_TRACE(endsLate ? "held in leaving its apartment" : "ending in time");
    auto state = std::make_shared<FakeState>();
    // The fake has no tasks, so the only difference between the two rounds is when the worker
    // ends. Holding it at Uninitialize places the delay after the listing is complete.
    if (endsLate) state->holdAt = "Uninitialize";
    SchedulerPlatform machine = MakeFakePlatform(state, true, kNoon);
    // Long enough for the worker to list the folder and reach the held call before its caller
    // gives up, however loaded the machine; only the held call keeps it from ending in time.
    machine.workerWaitMilliseconds = 2000;
    // AskTaskPresence keeps "no answer in time" apart from "not there"; a bool answer would have
    // to report both as false.
    EXPECT_EQ(scheduler::AskTaskPresence(machine, kDailyTask),
              endsLate ? scheduler::TaskPresence::Unknown : scheduler::TaskPresence::Absent);
    if (endsLate) {
      ASSERT_TRUE(state->WaitUntilHeld(std::chrono::seconds(10)));
      state->Release();
    }
    // The worker may still be recording calls after its caller has returned, so the record is read
    // only after it has let go of the scheduler. The bound turns a hang into a failure.
    ASSERT_TRUE(state->WaitUntilSchedulersAreGone(std::chrono::seconds(10)));
    EXPECT_TRUE(Contains(state->Calls(), "GetTaskCount"));
    ExpectApartmentDiscipline(state->Calls(), false);
  }
}

// The worker hands the window of 30 minutes to the scheduler and answers true for any count above
// zero. No task names are set in the fake: the task is opened directly by name, not looked up in a
// listing.
TEST(TaskSchedulerV2, PeriodQueryAsksForThirtyMinutesAndLogsAFailure) {
  for (uint32_t runs : {0u, 1u, 3u}) {
    auto state = std::make_shared<FakeState>();
    state->runTimes = runs;
    uint32_t cell = kUntouched;
    EXPECT_EQ(RunOperation(Operation::Due, MakeFakePlatform(state, true, kNoon), cell), runs != 0);
    EXPECT_EQ(cell, 0u);
    EXPECT_TRUE(Contains(state->Calls(), "OpenTask(NovraKROUpdater-1.0-CORP-alice)"));
    EXPECT_TRUE(Contains(state->Calls(), "CountRunTimes(30)"));
  }
  auto state = std::make_shared<FakeState>();
  // The cell gets the library's own code for run times, and the original result survives only in
  // the log, as an unsigned number: 0x80004001 is 2147500033.
  state->failures["CountRunTimes"] = static_cast<scheduler::HResult>(0x80004001);
  uint32_t cell = 0;
  EXPECT_FALSE(RunOperation(Operation::Due, MakeFakePlatform(state, true, kNoon), cell));
  EXPECT_EQ(cell, scheduler::kRunTimesFailed);
  EXPECT_EQ(state->LogLines().back(),
            "3 IsAnyTaskScheduledForGivenPeriodInThread : GetrunTimes -->  = 2147500033");
}

// Hour and minute come from the schedule but the date from the worker's clock, so 2031-11-20 02:05
// read at noon on 7 March 2024 gives 2024-03-07T02:05:00, a start that has already passed that
// day. The final 1 is the interval in days. The settings come before the trigger and the action,
// and registering comes last, so a failure in an earlier step leaves nothing in the scheduler.
TEST(TaskSchedulerV2, DefinesTheDailyTaskAtTodaysDate) {
  auto state = std::make_shared<FakeState>();
  uint32_t cell = 0;
  EXPECT_TRUE(RunOperation(Operation::AddDaily, MakeFakePlatform(state, true, kNoon), cell));
  EXPECT_EQ(cell, 0u);
  const std::vector<std::string> expected = {
      "Initialize",
      "InitializeSecurity",
      "CreateService",
      "Connect",
      "OpenRootFolder",
      "NewTask",
      "SetAuthor(Author Name)",
      "GetSettings",
      "SetStartWhenAvailable(1)",
      "GetTriggers",
      "CreateDailyTrigger(2024-03-07T02:05:00,1)",
      "CreateExecAction(C:\\Program Files (x86)\\Agent\\StartupAgent.exe|-mode=scheduled |)",
      "RegisterTask(NovraKROUpdater-1.0-CORP-alice)",
      "Uninitialize"};
  EXPECT_EQ(state->Calls(), expected);
  EXPECT_EQ(state->LogLines().back(), "2 add  task thread returns  true.");
}

// The one-time task starts on the date of the schedule, which was formed at the reading of
// the clock that gave its hour and minute; the worker's own later reading may lie past half
// past eleven or past midnight. The daily task starts on the worker's date.
TEST(TaskSchedulerV2, DefinesTheOneTimeTaskOnTheScheduledDateAndTheDailyTaskOnTheWorkersDate) {
  // The schedule's fields run hour, minute, day, month, year. Each one-time trigger also ends in
  // its start minute, at second 59.
  struct Case {
    pt::ptime workerNow;
    TaskSchedule schedule;
    bool oneTime;
    const char* trigger;
  };
  const Case cases[] = {
      // Formed at 23:29:59 on 31 December; the worker reads 23:30:00.
      {pt::ptime(gr::date(2024, 12, 31), pt::hours(23) + pt::minutes(30)),
       {23, 59, 31, 12, 2024},
       true,
       "CreateTimeTrigger(2024-12-31T23:59:00,2024-12-31T23:59:59)"},
      // Formed at 23:59:59 on 31 December; the worker reads midnight of the new year.
      {pt::ptime(gr::date(2025, 1, 1)),
       {0, 29, 1, 1, 2025},
       true,
       "CreateTimeTrigger(2025-01-01T00:29:00,2025-01-01T00:29:59)"},
      {pt::ptime(gr::date(2024, 3, 7), pt::hours(23) + pt::minutes(45)),
       {0, 15, 8, 3, 2024},
       true,
       "CreateTimeTrigger(2024-03-08T00:15:00,2024-03-08T00:15:59)"},
      {kNoon,
       {2, 5, 20, 11, 2031},
       true,
       "CreateTimeTrigger(2031-11-20T02:05:00,2031-11-20T02:05:59)"},
      {pt::ptime(gr::date(2025, 1, 1)),
       {2, 0, 31, 12, 2024},
       false,
       "CreateDailyTrigger(2025-01-01T02:00:00,1)"},
      {pt::ptime(gr::date(2024, 12, 31), pt::hours(23) + pt::minutes(30)),
       {2, 0, 1, 1, 2025},
       false,
       "CreateDailyTrigger(2024-12-31T02:00:00,1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trigger);
    auto state = std::make_shared<FakeState>();
    uint32_t cell = 0;
    EXPECT_TRUE(scheduler::AddTaskToScheduler(
        MakeFakePlatform(state, true, c.workerNow), &cell, c.oneTime ? kFallbackTask : kDailyTask,
        c.schedule, "C:\\Notifier\\KRO Updates Notifier.exe", kArguments, c.oneTime));
    EXPECT_EQ(cell, 0u);
    std::string trigger;
    for (const std::string& call : state->Calls()) {
      // Both conditions are needed: CreateService and CreateExecAction also begin with "Create",
      // and only the trigger calls contain "Trigger(".
      if (call.rfind("Create", 0) == 0 && call.find("Trigger(") != std::string::npos)
        trigger = call;
    }
    EXPECT_EQ(trigger, c.trigger);
  }
}

// February 2024 ends on the 29th, so its 30th names no day, nor does a date of zeros. The third
// year is 67560, which cut to 16 bits would turn back into 2024 and pass as 7 March. The worker
// refuses all three before it creates the trigger, and still leaves its apartment.
TEST(TaskSchedulerV2, OneTimeTaskOnAScheduledDateThatNamesNoDayIsNotAdded) {
  for (TaskSchedule schedule : {TaskSchedule{0, 15, 30, 2, 2024}, TaskSchedule{0, 15, 0, 0, 0},
                                TaskSchedule{0, 15, 7, 3, 2024 + 0x10000}}) {
    SCOPED_TRACE(std::to_string(schedule.year) + "-" + std::to_string(schedule.month) + "-" +
                 std::to_string(schedule.day));
    auto state = std::make_shared<FakeState>();
    uint32_t cell = 0;
    EXPECT_FALSE(scheduler::AddTaskToScheduler(
        MakeFakePlatform(state, true, kNoon), &cell, kFallbackTask, schedule,
        "C:\\Notifier\\KRO Updates Notifier.exe", kArguments, true));
    EXPECT_EQ(cell, scheduler::kAddFailed);
    const std::vector<std::string> calls = state->Calls();
    EXPECT_FALSE(AnyStartsWith(calls, "CreateTimeTrigger"));
    EXPECT_FALSE(AnyStartsWith(calls, "RegisterTask"));
    ExpectApartmentDiscipline(calls, false);
  }
}

// A failure of this setting is ignored and the add succeeds, whereas a failing SetIdleWaitTimeout,
// also set for a one-time task, ends the add.
TEST(TaskSchedulerV2, DeleteExpiredSettingIsNotChecked) {
  auto state = std::make_shared<FakeState>();
  state->failures["SetDeleteExpiredTaskAfter"] = kFail;
  uint32_t cell = 0;
  EXPECT_TRUE(RunOperation(Operation::AddOnce, MakeFakePlatform(state, true, kNoon), cell));
  EXPECT_EQ(cell, 0u);
}

TEST(FormTriggerBoundaries, PadsHourAndMinuteAfterTheDate) {
  struct Case {
    int32_t hour;
    int32_t minute;
    const char* start;
  };
  const Case cases[] = {{14, 30, "2024-03-07T14:30:00"},
                        {9, 7, "2024-03-07T09:07:00"},
                        {0, 0, "2024-03-07T00:00:00"},
                        {10, 10, "2024-03-07T10:10:00"}};
  for (const Case& c : cases) {
    scheduler::TriggerBoundaries boundaries =
        scheduler::FormTriggerBoundaries(kNoon.date(), c.hour, c.minute);
    EXPECT_EQ(boundaries.start, c.start);
    // The first 16 characters run up to the minute, "2024-03-07T14:30", so the end lies 59 seconds
    // after the start, within the same minute.
    EXPECT_EQ(boundaries.end, std::string(c.start).substr(0, 16) + ":59");
  }
}

// The blank follows the last argument too, so the scheduler receives "-mode=scheduled " with its
// trailing blank. A list holding just the null terminator and a null list both give an empty text.
TEST(BuildArgumentText, EndsEveryArgumentWithOneBlank) {
  const char* const two[] = {"-mode=scheduled", "-x", nullptr};
  const char* const none[] = {nullptr};
  EXPECT_EQ(WideToUtf8(scheduler::BuildArgumentText(kArguments)), "-mode=scheduled ");
  EXPECT_EQ(WideToUtf8(scheduler::BuildArgumentText(two)), "-mode=scheduled -x ");
  EXPECT_EQ(scheduler::BuildArgumentText(none), WideString());
  EXPECT_EQ(scheduler::BuildArgumentText(nullptr), WideString());
}

// One test waits out the real limit: a hanging add, remove and presence query, side by
// side. Each returns after the limit with the time-out's result; the workers finish later,
// when released, and what they find or log reaches no one. The add and the remove are held
// inside their changing calls, already in the scheduler when the caller gives up: that
// change still lands.
TEST(TaskSchedulerV2, HangingWorkersTimeOutAndFinishHarmlesslyLater) {
  auto addState = std::make_shared<FakeState>();
  addState->holdAt = "RegisterTask";
  auto removeState = std::make_shared<FakeState>();
  removeState->holdAt = "DeleteTask";
  auto queryState = std::make_shared<FakeState>();
  queryState->holdAt = "GetTaskCount";
  queryState->taskNames = {kUserDailyTask};
  // The late worker will fail with code 61. The caller's cell must not show it, which line by line
  // is what the last checks of this test are for.
  queryState->failures["GetTaskCount"] = kFail;  // what the late worker will store

  uint32_t addCell = 0;
  uint32_t removeCell = 0;
  // Starts as kUntouched because a presence query that times out must write 0: it reports "not
  // present" without a code, unlike the add and the remove.
  uint32_t queryCell = kUntouched;
  // The three answers start as true, so the false expected below has to come from the operations
  // themselves.
  bool added = true;
  bool removed = true;
  bool present = true;
  auto begin = std::chrono::steady_clock::now();
  {
    // Two operations get threads of their own while the third runs here, so the three waits
    // overlap and cost about one limit in place of three.
    std::thread adder([&] {
      added = RunOperation(Operation::AddDaily, MakeFakePlatform(addState, true, kNoon), addCell);
    });
    std::thread remover([&] {
      removed =
          RunOperation(Operation::Remove, MakeFakePlatform(removeState, true, kNoon), removeCell);
    });
    present =
        RunOperation(Operation::Present, MakeFakePlatform(queryState, true, kNoon), queryCell);
    // Joining before any result is read makes the threads' writes to the answers and cells visible
    // here without a lock.
    adder.join();
    remover.join();
  }
  auto waited = std::chrono::steady_clock::now() - begin;
  // The 100 milliseconds allow for a wait that ends slightly early; the upper bound leaves room
  // for a loaded machine, yet still catches a caller that waits for its worker to finish.
  EXPECT_GE(waited, std::chrono::milliseconds(scheduler::kWorkerWaitMilliseconds - 100));
  EXPECT_LT(waited, std::chrono::milliseconds(scheduler::kWorkerWaitMilliseconds + 5000));
  EXPECT_FALSE(added);
  EXPECT_EQ(addCell, scheduler::kAddFailed);
  EXPECT_FALSE(removed);
  EXPECT_EQ(removeCell, scheduler::kAddFailed);
  EXPECT_FALSE(present);
  EXPECT_EQ(queryCell, 0u);

  addState->Release();
  removeState->Release();
  queryState->Release();
  ASSERT_TRUE(addState->WaitUntilSchedulersAreGone(std::chrono::seconds(10)));
  ASSERT_TRUE(removeState->WaitUntilSchedulersAreGone(std::chrono::seconds(10)));
  ASSERT_TRUE(queryState->WaitUntilSchedulersAreGone(std::chrono::seconds(10)));
  // The late add and remove went through to the end, but their success lines reached no log.
  EXPECT_EQ(addState->Calls().back(), "Uninitialize");
  // The last line is one the worker queued before the hold. The success line it produced after the
  // release came too late, because nobody was left to write it out.
  EXPECT_EQ(addState->LogLines().back(),
            "3 AddTaskToSchedulerInThread : CoInitializeSecurity -->  = 0");
  EXPECT_EQ(removeState->Calls().back(), "Uninitialize");
  EXPECT_EQ(removeState->LogLines().back(),
            "3 RemoveCurrentUserTaskInThread : CoInitializeSecurity -->  = 0");
  // The cells are read again now that the workers have ended, to show that a late worker has no
  // way back into its caller's cell.
  EXPECT_EQ(addCell, scheduler::kAddFailed);
  EXPECT_EQ(removeCell, scheduler::kAddFailed);
  EXPECT_EQ(queryCell, 0u);
}

// A caller that timed out has reported the change as not made; its worker, held until after
// the time-out, makes no change and its later lines reach no log.
TEST(TaskSchedulerV2, WorkerHeldPastTheTimeOutMakesNoChange) {
  // Each heldAt is a step before the change, in contrast to the test above, where the worker is
  // already inside the changing call and can't be called back.
  struct Case {
    Operation operation;
    const char* heldAt;
    const char* change;
  };
  const Case cases[] = {
      {Operation::AddDaily, "Connect", "RegisterTask"},
      {Operation::AddOnce, "CreateExecAction", "RegisterTask"},
      {Operation::Remove, "Connect", "DeleteTask"},
      {Operation::Remove, "OpenRootFolder", "DeleteTask"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(Name(c.operation)) + " held at " + c.heldAt);
    auto state = std::make_shared<FakeState>();
    state->holdAt = c.heldAt;
    SchedulerPlatform machine = MakeFakePlatform(state, true, kNoon);
    // With one millisecond the caller gives up almost at once, perhaps before the worker has
    // reached the hold. That doesn't matter here: the hold keeps it short of the change until
    // Release.
    machine.workerWaitMilliseconds = 1;
    uint32_t cell = 0;
    EXPECT_FALSE(RunOperation(c.operation, machine, cell));
    EXPECT_EQ(cell, scheduler::kAddFailed);

    // Makes sure that the worker has arrived at the held call, so that all its remaining steps run
    // after the time-out.
    ASSERT_TRUE(state->WaitUntilHeld(std::chrono::seconds(10)));
    state->Release();
    ASSERT_TRUE(state->WaitUntilSchedulersAreGone(std::chrono::seconds(10)));
    std::vector<std::string> calls = state->Calls();
    EXPECT_TRUE(AnyStartsWith(calls, c.heldAt));
    EXPECT_FALSE(AnyStartsWith(calls, c.change));
    // Giving up on the change doesn't free the worker from its cleanup: it still leaves COM once,
    // as its last call.
    ExpectApartmentDiscipline(calls, false);
    EXPECT_FALSE(AnyEndsWith(state->LogLines(), "returns  true."));
  }
}

// Giving up waits on nothing a worker holds, even a worker whose log line would be stuck
// (the log's cross-process mutex held elsewhere): the caller returns while its worker is
// still held, and the worker's lines reach the log from the caller's thread.
TEST(TaskSchedulerV2, CallerGivesUpWithoutWaitingOnItsWorkersLogLines) {
  auto state = std::make_shared<FakeState>();
  state->holdAt = "Connect";
  SchedulerPlatform machine = MakeFakePlatform(state, true, kNoon);
  // Long enough for the worker to log its start-up and reach the held call before its caller
  // gives up, however loaded the machine; lines it queued later would rightly be dropped.
  machine.workerWaitMilliseconds = 2000;
  // The caller runs on a thread of its own so that this one can put a bound on its return, while
  // the worker stays held.
  auto caller = std::async(std::launch::async, [&] {
    {
      // Taken because the state is shared between threads, and released before the operation
      // starts, since the fake's calls record into the same state.
      std::lock_guard<std::mutex> hold(state->mutex);
      state->logThread = std::this_thread::get_id();
    }
    uint32_t cell = 0;
    bool added = RunOperation(Operation::AddDaily, machine, cell);
    return std::make_pair(added, cell);
  });
  // Only a caller stuck behind its worker comes near this bound; nothing else releases it.
  bool returnedWhileHeld = caller.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // An EXPECT, so that the test goes on to the Release. Returning here could leave the worker
  // held, and the future's destructor would then block on a caller that is still waiting.
  EXPECT_TRUE(returnedWhileHeld);
  ASSERT_TRUE(state->WaitUntilHeld(std::chrono::seconds(10)));
  // Connect is still the last recorded call, which shows that the caller came back while its
  // worker stood there.
  EXPECT_EQ(state->Calls().back(), "Connect");
  state->Release();
  std::pair<bool, uint32_t> result = caller.get();
  EXPECT_FALSE(result.first);
  EXPECT_EQ(result.second, scheduler::kAddFailed);
  ASSERT_TRUE(state->WaitUntilSchedulersAreGone(std::chrono::seconds(10)));
  // Exactly the two lines queued before the hold, in order: they were written although the worker
  // hadn't ended, and nothing was added after the release.
  EXPECT_EQ(
      state->LogLines(),
      (std::vector<std::string>{"3 AddTaskToSchedulerInThread : CoInitialize -->  = 0",
                                "3 AddTaskToSchedulerInThread : CoInitializeSecurity -->  = 0"}));
}

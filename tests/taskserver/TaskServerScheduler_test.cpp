// The library's Task Scheduler 2.0 code against our own scheduler server, registered in this
// prefix in place of Wine's: every call of the COM adapter runs for real, the server keeps
// what the library set in its store, computes run times, fails or blocks a named method on
// request and counts its objects, so that each operation is seen to release all it obtained.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "platform/FileSystem.h"
#include "platform/LocalClock.h"
#include "platform/SystemFacts.h"
#include "scheduler/FakeScheduler.h"
#include "scheduler/TaskListing.h"
#include "scheduler/TaskSchedulerAccess.h"
#include "scheduler/TaskSchedulerCodes.h"
#include "support/TestSupport.h"
#include "taskserver/TaskServerTestSupport.h"
#include "taskserver/TaskStore.h"

namespace {

using scheduler::SchedulerPlatform;
using scheduler::TaskThreadParams;
using Fields = std::map<std::string, std::string>;

const WideString kDailyTask = u"NovraKROUpdater-1.0";
const WideString kFallbackTask = u"NovraKROUpdater-1.0 Fallback";
// The list ends with a null pointer, which is how the library finds its end. The stored text is
// "-mode=scheduled " with a trailing space, as the expectations below spell out.
const char* const kArguments[] = {"-mode=scheduled", nullptr};
const char kAgent[] = "C:\\Program Files (x86)\\Tavrin Test\\StartupAgent.exe";
const char kNotifier[] = "C:\\Program Files (x86)\\Tavrin Test\\KRO Updates Notifier.exe";
// SetUp starts each test here, so the literal times in the expectations are counted from 10:00 on
// 7 March 2026: 20 minutes ahead is 10:20. Changing it means changing those texts too.
const platform::LocalDateTime kMorning{2026, 3, 7, 10, 0, 0};
// The failure requests below spell the same value as text, "=0x80070005"; the two must change
// together.
constexpr uint32_t kAccessDenied = 0x80070005;

std::string UserTaskName(const WideString& task) {
  return taskservertest::UserTaskName(WideToUtf8(task));
}

// One format serves two ends: the clock text handed to the server and the start times the store is
// compared with. Fields are padded with zeros, and the 19 characters fit the buffer with room to
// spare.
std::string Moment(const platform::LocalDateTime& at) {
  char text[32];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d", at.year, at.month, at.day,
                at.hour, at.minute, at.second);
  return text;
}

// The start of a task the given minutes after the moment, seconds dropped. A one-time task
// gets the date of that start; a daily task one that the 2.0 path must not use, since it
// takes the date from its own reading of the local clock.
boost::posix_time::ptime Ptime(const platform::LocalDateTime& at) {
  namespace pt = boost::posix_time;
  return pt::ptime(boost::gregorian::date(static_cast<unsigned short>(at.year),
                                          static_cast<unsigned short>(at.month),
                                          static_cast<unsigned short>(at.day)),
                   pt::hours(at.hour) + pt::minutes(at.minute) + pt::seconds(at.second));
}

TaskSchedule MinutesAfter(const platform::LocalDateTime& at, int minutes, bool oneTime) {
  // The sum is taken on a full date and time, so midnight, month and year ends carry over: 23:45
  // on 7 March plus 30 minutes gives 00:15 on 8 March.
  const boost::posix_time::ptime start = Ptime(at) + boost::posix_time::minutes(minutes);
  const int32_t hour = static_cast<int32_t>(start.time_of_day().hours());
  const int32_t minute = static_cast<int32_t>(start.time_of_day().minutes());
  // The order is hour, minute, day, month, year. If the library took a daily task's date from
  // here, the stored start would begin with 2020-01-01 and the comparison with the played moment
  // would fail.
  if (!oneTime) return TaskSchedule{hour, minute, 1, 1, 2020};
  return TaskSchedule{hour, minute, start.date().day(), start.date().month(), start.date().year()};
}

// Run maps these to the library's public calls and WorkerCode maps them to the thread functions
// behind those calls, so a new value needs a case in both switches. Add stands for the daily task
// with the agent, AddOnce for the one-time task with the notifier.
enum class Operation { Add, AddOnce, Remove, Present, Due };

// Fixture that drives the real scheduler platform against a server of its own, with only the log
// replaced by one the tests can read. Run makes an operation the way a host does, on the library's
// worker thread, and checks that the server's objects are gone; WorkerCode runs the same worker
// directly. Tests prepare the clock with SetMoment and faults with Fail, then look at the store,
// the recorded calls and the log.
class ServerScheduler : public ::testing::Test {
 protected:
  ServerScheduler() : machine_(scheduler::SystemSchedulerPlatform()) {
    // logState_ is declared before machine_ and so already exists here. The fixture and the log
    // share it, which is what lets LogLines read what the library wrote.
    machine_.log = std::make_shared<faketasks::detail::FakeLog>(logState_);
  }
  void SetUp() override { SetMoment(kMorning); }
  // Both clock settings live outside the fixture object, so they are reset here; otherwise a later
  // test in this process would start from this test's moment.
  void TearDown() override {
    testsupport::SetEnvironment("TAVRIN_LOCAL_TIME", "");
    platform::SetLocalDateTimeForTesting(nullptr);
  }

  // The library and the server both play this moment.
  void SetMoment(const platform::LocalDateTime& at) {
    platform::SetLocalDateTimeForTesting(&at);
    testsupport::SetEnvironment("TAVRIN_LOCAL_TIME", Moment(at));
  }
  // A request is the interface and method name, then "=" and either the HRESULT to return or the
  // word block, which holds the call until the release file is written.
  void Fail(const std::string& failures) { server_.Fail(failures); }
  std::string Store() const { return server_.Store(); }
  std::string StoredFile(const WideString& task) const {
    return server_.StoredFile(UserTaskName(task));
  }
  Fields Stored(const WideString& task) const { return server_.Stored(UserTaskName(task)); }
  std::string Calls() const { return server_.Calls(); }
  // The first number is the objects still alive; the second is above zero once the server has been
  // used. Tests that want the figures of one operation remove the counts file before it.
  std::pair<long, long> Counts() const { return server_.Counts(); }

  // One operation of the library, as a host makes it; afterwards the server must hold no object.
  bool Run(Operation operation, uint32_t& cell, const WideString& task, int minutesAhead = 20) {
    // Without this, a count left by an earlier operation could satisfy the check below that the
    // server was used.
    RemoveFile(server_.CountsFile());
    // Clears a code left by the caller's previous operation, so that a zero afterwards belongs to
    // this one.
    cell = 0;
    bool result = false;
    const platform::LocalDateTime now = platform::GetLocalDateTime();
    switch (operation) {
      case Operation::Add:
        result = scheduler::AddTaskToScheduler(machine_, &cell, task,
                                               MinutesAfter(now, minutesAhead, false), kAgent,
                                               kArguments, false);
        break;
      case Operation::AddOnce:
        result = scheduler::AddTaskToScheduler(machine_, &cell, task,
                                               MinutesAfter(now, minutesAhead, true), kNotifier,
                                               kArguments, true);
        break;
      case Operation::Remove:
        result = scheduler::RemoveCurrentUserTask(machine_, &cell, task);
        break;
      case Operation::Present:
        result = scheduler::IsTaskPresentForUser(machine_, &cell, task);
        break;
      case Operation::Due:
        result = scheduler::IsAnyTaskScheduledForGivenPeriod(machine_, &cell, task);
        break;
    }
    // Checked on failure as well as success, which is how the table of failing calls also proves
    // that each early exit releases what it had obtained.
    std::pair<long, long> counts = Counts();
    EXPECT_GT(counts.second, 0) << "the server was not used";
    EXPECT_EQ(counts.first, 0) << "server objects left alive";
    return result;
  }
  // The operation's worker alone, on this thread: the code it stores before the operation
  // reports on it.
  uint32_t WorkerCode(Operation operation, const WideString& task) {
    scheduler::UserTaskName user;
    uint32_t cell = 0;
    EXPECT_TRUE(scheduler::BuildUserTaskName(machine_, &cell, task, user));
    TaskThreadParams params;
    params.userTaskName = user.name;
    params.schedule = MinutesAfter(platform::GetLocalDateTime(), 20, params.oneTime);
    params.executablePath = operation == Operation::AddOnce ? kNotifier : kAgent;
    params.argumentText = scheduler::BuildArgumentText(kArguments);
    params.oneTime = operation == Operation::AddOnce;
    switch (operation) {
      case Operation::Add:
      case Operation::AddOnce:
        scheduler::AddTaskToSchedulerInThread(machine_, params);
        break;
      case Operation::Remove:
        scheduler::RemoveCurrentUserTaskInThread(machine_, params);
        break;
      case Operation::Present:
        scheduler::IsTaskPresentForUserInThread(machine_, params);
        break;
      case Operation::Due:
        scheduler::IsAnyTaskScheduledForGivenPeriodInThread(machine_, params);
        break;
    }
    EXPECT_EQ(Counts().first, 0) << "server objects left alive";
    return params.errorCell.load();
  }
  // A task of someone else's, registered as the server would have it.
  void RegisterOther(const std::string& name) {
    taskserver::DefinitionData data;
    data.triggers.push_back({2, L"2026-03-07T10:20:00", L"", 1});
    data.actions.push_back({0, L"C:\\other.exe", L""});
    // Each byte becomes one wide character, so the name is expected to be ASCII.
    ASSERT_TRUE(taskserver::SaveTask(std::wstring(name.begin(), name.end()), data,
                                     taskserver::RegistrationData()));
  }
  // Returns a copy taken under the mutex, because the library's workers write to the log from
  // threads of their own.
  std::vector<std::string> LogLines() {
    std::lock_guard<std::mutex> hold(logState_->mutex);
    return logState_->logLines;
  }

  // Declared first, so the server is set up before the platform below is made and goes away after
  // it.
  taskservertest::ScopedTaskServer server_;
  std::shared_ptr<faketasks::FakeState> logState_ = std::make_shared<faketasks::FakeState>();
  // Tests adjust this platform, for example its localNow, or copy it and shorten the wait of the
  // copy.
  SchedulerPlatform machine_;
};

// The full set of fields the server should hold, compared as a whole map, so a field the library
// sets in addition, or leaves out, fails the test too. The one-time task has an end and a delay
// for its deletion, which go together: the Task Scheduler deletes an expired task only if its
// trigger has an end. PT1M and PT5M are durations of one and five minutes. The daily task has
// neither end nor idle setting, but may start late when its time was missed.
Fields Expected(const std::string& userTask, bool oneTime, const std::string& start,
                const std::string& end) {
  return Fields{{"name", userTask},
                {"author", "Author Name"},
                {"startWhenAvailable", oneTime ? "0" : "1"},
                {"deleteExpiredTaskAfter", oneTime ? "PT1M" : ""},
                {"idleWaitTimeout", oneTime ? "PT5M" : ""},
                {"triggers", "1"},
                {"trigger1.type", oneTime ? "time" : "daily"},
                {"trigger1.start", start},
                {"trigger1.end", end},
                {"trigger1.interval", oneTime ? "0" : "1"},
                {"actions", "1"},
                {"action1.type", "exec"},
                {"action1.path", oneTime ? kNotifier : kAgent},
                {"action1.arguments", "-mode=scheduled "},
                {"registration.flags", "6"},
                {"registration.logonType", "0"},
                {"registration.user", "VT_BSTR:"},
                {"registration.password", "VT_EMPTY"},
                {"registration.securityDescriptor", "VT_BSTR:"}};
}

}  // namespace

TEST_F(ServerScheduler, DailyTaskIsRegisteredAsDefinedAndReplaced) {
  uint32_t cell = 0;
  ASSERT_TRUE(Run(Operation::Add, cell, kDailyTask, 270));  // 14:30
  EXPECT_EQ(cell, 0u);
  // The schedule passed in carries a date in 2020, so the stored 2026-03-07 shows that the date
  // came from the clock, and only 14:30 from the schedule.
  EXPECT_EQ(Stored(kDailyTask),
            Expected(UserTaskName(kDailyTask), false, "2026-03-07T14:30:00", ""));

  // Registering under the same name a second time must replace the first definition. 00:58 plus 69
  // minutes is 02:07, which also shows that a one-digit hour and minute are padded.
  platform::LocalDateTime night{2026, 3, 8, 0, 58, 0};
  SetMoment(night);
  ASSERT_TRUE(Run(Operation::Add, cell, kDailyTask, 69));  // 02:07
  EXPECT_EQ(cell, 0u);
  EXPECT_EQ(Stored(kDailyTask)["trigger1.start"], "2026-03-08T02:07:00");
  // Log lines are compared letter for letter, doubled spaces included.
  EXPECT_EQ(LogLines().back(), "2 add  task thread returns  true.");
}

// The start is formed 30 minutes after one reading of the clock; the worker reads the clock
// again later, which must not move the date.
TEST_F(ServerScheduler, OneTimeTaskIsRegisteredAsDefinedOnTheDateOfItsSchedule) {
  struct Case {
    platform::LocalDateTime now;
    platform::LocalDateTime worker;
    std::string start;
    std::string end;
  };
  // The end is always 59 seconds after the start. In the fifth case 23:29:59 plus 30 minutes is
  // 23:59:59, so the start is 23:59 on 31 December; the worker reads 23:30:00, and a date formed
  // from that reading plus 30 minutes would be 1 January, a day late.
  for (const Case& c : {Case{kMorning, kMorning, "2026-03-07T10:30:00", "2026-03-07T10:30:59"},
                        Case{{2026, 3, 7, 23, 29, 0},
                             {2026, 3, 7, 23, 29, 0},
                             "2026-03-07T23:59:00",
                             "2026-03-07T23:59:59"},
                        Case{{2026, 3, 7, 23, 45, 0},
                             {2026, 3, 7, 23, 45, 0},
                             "2026-03-08T00:15:00",
                             "2026-03-08T00:15:59"},
                        Case{{2026, 12, 31, 23, 30, 0},
                             {2026, 12, 31, 23, 30, 0},
                             "2027-01-01T00:00:00",
                             "2027-01-01T00:00:59"},
                        Case{{2026, 12, 31, 23, 29, 59},
                             {2026, 12, 31, 23, 30, 0},
                             "2026-12-31T23:59:00",
                             "2026-12-31T23:59:59"},
                        Case{{2026, 12, 31, 23, 59, 59},
                             {2027, 1, 1, 0, 0, 0},
                             "2027-01-01T00:29:00",
                             "2027-01-01T00:29:59"}}) {
    SCOPED_TRACE(Moment(c.now) + " then " + Moment(c.worker));
    SetMoment(c.now);
    const boost::posix_time::ptime worker = Ptime(c.worker);
    // Only the platform's own clock is changed; the schedule is still formed from the moment set
    // above. The value is captured by copy because machine_ keeps the function after this pass of
    // the loop has ended.
    machine_.localNow = [worker] { return worker; };
    uint32_t cell = 0;
    ASSERT_TRUE(Run(Operation::AddOnce, cell, kFallbackTask, 30));
    EXPECT_EQ(cell, 0u);
    EXPECT_EQ(Stored(kFallbackTask), Expected(UserTaskName(kFallbackTask), true, c.start, c.end));
  }
}

TEST_F(ServerScheduler, PresenceQueryGoesThroughTheWholeListingForTheUsersOwnName) {
  uint32_t cell = 0;
  // An absent task is an answer, not an error: false with a zero cell.
  EXPECT_FALSE(Run(Operation::Present, cell, kDailyTask));
  EXPECT_EQ(cell, 0u);
  for (const std::string& line : LogLines()) {
    EXPECT_EQ(line.find("returns"), std::string::npos)
        << "an empty folder ends the query without a verdict line";
  }

  // The near misses are built from the real user's domain and name, so each differs from the
  // user's own task name in one respect: more text before the user name, another domain, or only
  // the case of the first part. The comparison must therefore be exact and mind the case.
  platform::WorkstationUser user;
  platform::QueryWorkstationUser(user);
  RegisterOther("NovraKROUpdater-1.0-" + user.logonDomain + "-someone" + user.userName);
  RegisterOther("NovraKROUpdater-1.0-OTHERDOMAIN-" + user.userName);
  RegisterOther("novrakroupdater-1.0-" + user.logonDomain + "-" + user.userName);
  EXPECT_FALSE(Run(Operation::Present, cell, kDailyTask));
  EXPECT_EQ(cell, 0u);
  EXPECT_EQ(LogLines().back(), "3 is  task present thread returns  false.");

  // Listed last, after the three that are not the user's.
  ASSERT_TRUE(Run(Operation::Add, cell, kDailyTask));
  EXPECT_TRUE(Run(Operation::Present, cell, kDailyTask));
  EXPECT_EQ(cell, 0u);
  EXPECT_EQ(LogLines().back(), "3 is  task present thread returns  true.");
  // The daily task is present and its name begins like the fallback's, so a match on the beginning
  // alone would answer wrongly here.
  EXPECT_FALSE(Run(Operation::Present, cell, kFallbackTask));
  EXPECT_EQ(cell, 0u);
  // The two calls must follow each other directly in the record: the query takes an item of the
  // listing and then reads its name.
  EXPECT_NE(Calls().find("IRegisteredTaskCollection.get_Item\nIRegisteredTask.get_Name\n"),
            std::string::npos);
}

TEST_F(ServerScheduler, PeriodQueryAnswersFromTheStoredTrigger) {
  uint32_t cell = 0;
  EXPECT_FALSE(Run(Operation::Due, cell, kDailyTask));
  // Unlike the presence query, which answers an absent task with a zero cell, this one reports it
  // as an error.
  EXPECT_EQ(cell, scheduler::kSchedulerUnavailable);

  struct Case {
    platform::LocalDateTime now;
    Operation add;
    int minutesAhead;
    bool due;
  };
  const platform::LocalDateTime newYearsEve{2026, 12, 31, 23, 50, 0};
  // The period is the half hour from now, so 20 minutes ahead lies inside and 40 outside. On New
  // Year's Eve at 23:50 it ends at 00:20: a start at 00:10 on 1 January is due, one at 00:30 is
  // not.
  for (const Case& c :
       {Case{kMorning, Operation::Add, 20, true}, Case{kMorning, Operation::Add, 40, false},
        Case{kMorning, Operation::AddOnce, 20, true}, Case{kMorning, Operation::AddOnce, 40, false},
        Case{newYearsEve, Operation::AddOnce, 20, true},
        Case{newYearsEve, Operation::AddOnce, 40, false}}) {
    SCOPED_TRACE(Moment(c.now) + " " + std::to_string(c.minutesAhead) +
                 (c.add == Operation::AddOnce ? " once" : " daily"));
    SetMoment(c.now);
    const WideString& task = c.add == Operation::AddOnce ? kFallbackTask : kDailyTask;
    ASSERT_TRUE(Run(c.add, cell, task, c.minutesAhead));
    EXPECT_EQ(Run(Operation::Due, cell, task), c.due);
    EXPECT_EQ(cell, 0u);
  }
  // A daily task added yesterday runs again today; a one-time task does not.
  SetMoment(kMorning);
  ASSERT_TRUE(Run(Operation::Add, cell, kDailyTask, 20));
  ASSERT_TRUE(Run(Operation::AddOnce, cell, kFallbackTask, 20));
  SetMoment({2026, 3, 8, 10, 0, 0});
  // The daily task was stored with a start of 10:20 on 7 March; at 10:00 on 8 March its next run
  // is 10:20 that day, inside the half hour.
  EXPECT_TRUE(Run(Operation::Due, cell, kDailyTask));
  EXPECT_FALSE(Run(Operation::Due, cell, kFallbackTask));
  // A zero cell shows that the one-time task was found and is merely not due; a missing one would
  // have given kSchedulerUnavailable.
  EXPECT_EQ(cell, 0u);
}

TEST_F(ServerScheduler, BothTasksAreRemovedAndRemovingNothingSucceeds) {
  uint32_t cell = 0;
  ASSERT_TRUE(Run(Operation::Add, cell, kDailyTask));
  ASSERT_TRUE(Run(Operation::AddOnce, cell, kFallbackTask));
  for (const WideString& task : {kDailyTask, kFallbackTask}) {
    EXPECT_TRUE(Run(Operation::Remove, cell, task));
    EXPECT_EQ(cell, 0u);
    EXPECT_FALSE(PathExists(StoredFile(task)));
    EXPECT_FALSE(Run(Operation::Present, cell, task));
    // The second removal finds nothing to delete and still succeeds, in line with the DeleteTask
    // row of the table below, where a failing delete is also reported as success.
    EXPECT_TRUE(Run(Operation::Remove, cell, task));
    EXPECT_EQ(cell, 0u);
  }
  EXPECT_EQ(LogLines().back(), "2 remove current  task thread returns  true.");
}

TEST_F(ServerScheduler, EachFailingCallGivesItsCodeAndReleasesEverything) {
  struct Case {
    Operation operation;
    const char* method;
    bool result;
    uint32_t cell;        // what the operation reports
    uint32_t workerCell;  // what its worker stored
  };
  // An add reports 51 wherever it fails, while its worker keeps a finer code: 54 for settings, 55
  // for the trigger, 58 for the registration, 62 when the service object cannot be created. The
  // two idle-setting rows fail with nothing stored by the worker. Presence and period queries pass
  // the worker's code on unchanged. A failing get_Item or get_Name looks just like an absent task,
  // and a failing GetRunTimes gives 5, the low word of the injected 0x80070005.
  const Case cases[] = {
      {Operation::Add, "IClassFactory.CreateInstance", false, 51, 62},
      {Operation::Add, "ITaskService.Connect", false, 51, 51},
      {Operation::Add, "ITaskService.GetFolder", false, 51, 51},
      {Operation::Add, "ITaskService.NewTask", false, 51, 51},
      {Operation::Add, "ITaskDefinition.get_RegistrationInfo", false, 51, 51},
      {Operation::Add, "IRegistrationInfo.put_Author", false, 51, 51},
      {Operation::Add, "ITaskDefinition.get_Settings", false, 51, 54},
      {Operation::Add, "ITaskSettings.put_StartWhenAvailable", false, 51, 54},
      {Operation::AddOnce, "ITaskSettings.get_IdleSettings", false, 51, 0},
      {Operation::AddOnce, "IIdleSettings.put_WaitTimeout", false, 51, 0},
      {Operation::Add, "ITaskDefinition.get_Triggers", false, 51, 55},
      {Operation::Add, "ITriggerCollection.Create", false, 51, 55},
      {Operation::Add, "IDailyTrigger.QueryInterface", false, 51, 55},
      {Operation::AddOnce, "ITimeTrigger.QueryInterface", false, 51, 55},
      {Operation::Add, "ITaskDefinition.get_Actions", false, 51, 51},
      {Operation::Add, "IActionCollection.Create", false, 51, 51},
      {Operation::Add, "IExecAction.QueryInterface", false, 51, 51},
      {Operation::Add, "IExecAction.put_Path", false, 51, 51},
      {Operation::Add, "IExecAction.put_Arguments", false, 51, 51},
      {Operation::Add, "ITaskFolder.RegisterTaskDefinition", false, 51, 58},
      {Operation::Remove, "IClassFactory.CreateInstance", false, 51, 62},
      {Operation::Remove, "ITaskService.Connect", false, 51, 62},
      {Operation::Remove, "ITaskService.GetFolder", false, 51, 62},
      {Operation::Remove, "ITaskFolder.DeleteTask", true, 0, 0},
      {Operation::Present, "IClassFactory.CreateInstance", false, 62, 62},
      {Operation::Present, "ITaskService.Connect", false, 62, 62},
      {Operation::Present, "ITaskService.GetFolder", false, 61, 61},
      {Operation::Present, "ITaskFolder.GetTasks", false, 61, 61},
      {Operation::Present, "IRegisteredTaskCollection.get_Count", false, 61, 61},
      {Operation::Present, "IRegisteredTaskCollection.get_Item", false, 0, 0},
      {Operation::Present, "IRegisteredTask.get_Name", false, 0, 0},
      {Operation::Due, "IClassFactory.CreateInstance", false, 62, 62},
      {Operation::Due, "ITaskService.Connect", false, 62, 62},
      {Operation::Due, "ITaskService.GetFolder", false, 62, 62},
      {Operation::Due, "ITaskFolder.GetTask", false, 62, 62},
      {Operation::Due, "IRegisteredTask.GetRunTimes", false, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // Each row starts without tasks, so the check further down that a failed add stored nothing
    // cannot be upset by a task from an earlier row.
    testsupport::RemoveTree(Store());
    uint32_t cell = 0;
    const WideString& task = c.operation == Operation::AddOnce ? kFallbackTask : kDailyTask;
    // These operations need a task to work on. It is added before the failure is requested, since
    // most of the failing methods would stop this add as well.
    if (c.operation != Operation::Add && c.operation != Operation::AddOnce) {
      ASSERT_TRUE(Run(Operation::Add, cell, task));
    }
    Fail(std::string(c.method) + "=0x80070005");
    EXPECT_EQ(Run(c.operation, cell, task), c.result);
    EXPECT_EQ(cell, c.cell);
    // The line break makes the match cover the whole method name, so GetTasks is not taken for
    // GetTask.
    EXPECT_NE(Calls().find(std::string(c.method) + "\n"), std::string::npos) << "never called";
    if (c.operation == Operation::Add || c.operation == Operation::AddOnce) {
      EXPECT_FALSE(PathExists(StoredFile(task)));
    }
    // The failure is still in force here, so the worker meets the same fault a second time, now
    // without the public operation around it. It is lifted only afterwards, before the next row
    // adds its task.
    EXPECT_EQ(WorkerCode(c.operation, task), c.workerCell);
    Fail("");
  }
  // Left by the last row. The log holds the whole HRESULT in decimal, 2147942405, where the cell
  // held 5.
  EXPECT_EQ(LogLines().back(), "3 IsAnyTaskScheduledForGivenPeriodInThread : GetrunTimes -->  = " +
                                   std::to_string(kAccessDenied));
}

TEST_F(ServerScheduler, SettingsResultsThatAreNotExaminedLetTheTaskBeAdded) {
  uint32_t cell = 0;
  // Contrast with put_StartWhenAvailable in the table above, whose failure ends the add with 54.
  Fail("ITaskSettings.put_DeleteExpiredTaskAfter=0x80070005");
  // Its result is not examined: the one-time task is added without the setting.
  EXPECT_TRUE(Run(Operation::AddOnce, cell, kFallbackTask));
  EXPECT_EQ(cell, 0u);
  EXPECT_EQ(Stored(kFallbackTask)["deleteExpiredTaskAfter"], "");
}

TEST_F(ServerScheduler, CallBlockedPastTheTimeOutMakesNoChangeWhenReleased) {
  struct Case {
    Operation operation;
    bool result;
    uint32_t cell;
    const char* changingCall;
  };
  for (const Case& c : {Case{Operation::Add, false, 51, "ITaskFolder.RegisterTaskDefinition"},
                        Case{Operation::Remove, false, 51, "ITaskFolder.DeleteTask"},
                        Case{Operation::Present, false, 0, nullptr}}) {
    SCOPED_TRACE(static_cast<int>(c.operation));
    // A release file left by the previous pass would let the blocked call through at once.
    RemoveFile(server_.ReleaseFile());
    uint32_t cell = 0;
    if (c.operation != Operation::Add) ASSERT_TRUE(Run(Operation::Add, cell, kDailyTask));
    const bool storedBefore = PathExists(StoredFile(kDailyTask));
    // The add that prepares the task has itself called RegisterTaskDefinition, so the records are
    // cleared after it and before the block is set; what is found later comes from the held worker
    // alone.
    RemoveFile(server_.CallsFile());
    RemoveFile(server_.CountsFile());
    Fail("ITaskService.Connect=block");
    // A copy, so that only this operation gives up after 300 ms; the add that prepares the next
    // pass keeps the normal wait.
    SchedulerPlatform impatient = machine_;
    impatient.workerWaitMilliseconds = 300;
    cell = 0;
    bool result = c.operation == Operation::Add
                      ? scheduler::AddTaskToScheduler(impatient, &cell, kDailyTask,
                                                      MinutesAfter(kMorning, 20, false), kAgent,
                                                      kArguments, false)
                  : c.operation == Operation::Remove
                      ? scheduler::RemoveCurrentUserTask(impatient, &cell, kDailyTask)
                      : scheduler::IsTaskPresentForUser(impatient, &cell, kDailyTask);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(cell, c.cell);
    // The operation has already returned to its caller while its worker still sits in Connect
    // holding the server's objects.
    EXPECT_GT(Counts().first, 0) << "the worker is still held";

    testsupport::WriteFileBytes(server_.ReleaseFile(), "");
    // Nothing alive means the worker has finished and released what it held; only then are the
    // record of calls and the store final and fit to be checked.
    ASSERT_TRUE(server_.WaitUntilNothingIsAlive());
    Fail("");
    EXPECT_NE(Calls().find("ITaskService.GetFolder\n"), std::string::npos) << "the worker went on";
    // GetFolder shows that the worker ran on after Connect, so the absence of the changing call
    // means that it stopped by itself. A worker that ignored the time-out would add or delete a
    // task after the host had been told that the operation failed.
    if (c.changingCall) EXPECT_EQ(Calls().find(c.changingCall), std::string::npos) << Calls();
    EXPECT_EQ(PathExists(StoredFile(kDailyTask)), storedBefore);
  }
}

TEST_F(ServerScheduler, ListingShowsTheStoredDefinitionAndItsNextRun) {
  uint32_t cell = 0;
  ASSERT_TRUE(Run(Operation::Add, cell, kDailyTask, 20));
  RemoveFile(server_.CountsFile());
  std::vector<std::string> lines = scheduler::DescribeLibraryTasks(machine_);
  // Both of the library's tasks get a line, daily first, whether or not they exist; the absent
  // fallback shows code 62 in place of a definition.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "task=\"" + UserTaskName(kDailyTask) + "\" present=1 program=\"" + kAgent +
                "\" arguments=\"-mode=scheduled \" trigger=\"daily from 2026-03-07T10:20:00\" "
                "next=\"2026-03-07T10:20:00\"");
  EXPECT_EQ(lines[1], "task=\"" + UserTaskName(kFallbackTask) + "\" present=0 code=62");
  EXPECT_EQ(Counts().first, 0) << "server objects left alive";
}

// A second process shares the store, and by its end has released every object it had.
TEST_F(ServerScheduler, AnotherProcessSharesTheStoreAndLeavesNothingAlive) {
  struct Step {
    std::vector<std::string> args;
    int exitCode;  // 100 for true, plus the error cell
  };
  const std::string task = WideToUtf8(kDailyTask);
  // The steps build on each other: the task added by the first child is found and then removed by
  // later ones, so the order matters. The last exit code, 0, means false with a zero cell: absent,
  // without an error.
  for (const Step& step :
       {Step{{"add", task, "180", "daily", kAgent}, 100}, Step{{"present", task}, 100},
        Step{{"remove", task}, 100}, Step{{"present", task}, 0}}) {
    SCOPED_TRACE(step.args[0]);
    RemoveFile(server_.CountsFile());
    testsupport::ChildProcess child(testsupport::ProgramPath("tavrin_child_sched"), step.args);
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.Wait(), step.exitCode);
    std::pair<long, long> counts = Counts();
    EXPECT_GT(counts.second, 0) << "the server was not used";
    EXPECT_EQ(counts.first, 0) << "server objects left alive";
    // After the removal the exit code is 100 too, hence the separate test for that step; the file
    // should exist only after the first two.
    EXPECT_EQ(PathExists(StoredFile(kDailyTask)), step.args[0] != "remove" && step.exitCode == 100);
  }
}

// What the library hands to the scheduler's calls, as the server saw them.
TEST_F(ServerScheduler, CallsGetTheArgumentsOfTheTaskDefinitionsAndThePeriod) {
  uint32_t cell = 0;
  ASSERT_TRUE(Run(Operation::Add, cell, kDailyTask));
  EXPECT_TRUE(Run(Operation::Present, cell, kDailyTask));
  // The odd 30 seconds and the late hour show that the period keeps its seconds and crosses the
  // year: 23:45:30 to 00:15:30 on 1 January. The daily task runs at 10:20, so it is not due.
  SetMoment({2026, 12, 31, 23, 45, 30});
  EXPECT_FALSE(Run(Operation::Due, cell, kDailyTask));
  EXPECT_TRUE(Run(Operation::Remove, cell, kDailyTask));
  const std::string calls = Calls();
  // In the record a method's name is followed by an indented line with its arguments, and both are
  // matched together. Four empty variants make Connect use the local machine and the current user.
  for (const std::string& expected :
       {std::string("ITaskService.Connect\n  server=VT_EMPTY user=VT_EMPTY domain=VT_EMPTY "
                    "password=VT_EMPTY\n"),
        std::string("ITaskService.NewTask\n  flags=0\n"),
        std::string("ITaskFolder.GetTasks\n  flags=0\n"),
        std::string("IRegisteredTask.GetRunTimes\n  start=2026-12-31T23:45:30.000 "
                    "end=2027-01-01T00:15:30.000 count=0\n"),
        "ITaskFolder.DeleteTask\n  name=" + UserTaskName(kDailyTask) + " flags=0\n"}) {
    EXPECT_NE(calls.find(expected), std::string::npos) << expected << " in\n" << calls;
  }
}

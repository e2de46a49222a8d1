#include "scheduler/TaskSchedulerAccess.h"

#include <memory>
#include <mutex>

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/lexical_cast.hpp>

#include "platform/BoundedWorker.h"
#include "platform/CallOut.h"
#include "scheduler/TaskSchedulerCodes.h"

namespace scheduler {

namespace {

constexpr uint32_t kWorkerSucceeded = 1;
constexpr uint32_t kWorkerFailed = 0;
constexpr uint32_t kPeriodMinutes = 30;
constexpr uint32_t kNamesPerBatch = 5;

const char kAuthor[] = "Author Name";
const char kDeleteExpiredAfter[] = "PT1M";
const char kIdleWaitTimeout[] = "PT5M";

// A scheduler object and this thread's membership of its apartment: left once, on every
// path, after the last call of the scheduler, and only when joining it succeeded. The
// scheduler object releases what its calls obtained before it leaves.
template <typename Scheduler>
class Apartment {
 public:
  explicit Apartment(std::unique_ptr<Scheduler> scheduler) : scheduler_(std::move(scheduler)) {}
  ~Apartment() { Leave(); }
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;

  HResult Join() {
    HResult hr = scheduler_->Initialize();
    joined_ = Succeeded(hr);
    return hr;
  }
  void Leave() {
    if (joined_) scheduler_->Uninitialize();
    joined_ = false;
  }
  Scheduler& operator*() const { return *scheduler_; }
  Scheduler* operator->() const { return scheduler_.get(); }

 private:
  std::unique_ptr<Scheduler> scheduler_;
  bool joined_ = false;
};

void Store(uint32_t* errorCell, uint32_t code) {
  if (errorCell) *errorCell = code;
}

WideString Wide(const char* text) { return Utf8ToWide(text); }

// The service up to the root folder, once the apartment is joined. False when the worker
// must end; the failure's code is stored by then.
bool ConnectToRootFolder(TaskServiceV2& service, uint32_t connectFailure, uint32_t folderFailure,
                         TaskThreadParams& params) {
  if (!Succeeded(service.CreateService())) {
    params.errorCell = kSchedulerUnavailable;
    return false;
  }
  if (!Succeeded(service.Connect())) {
    params.errorCell = connectFailure;
    return false;
  }
  if (!Succeeded(service.OpenRootFolder())) {
    params.errorCell = folderFailure;
    return false;
  }
  return true;
}

// The start-up common to the 2.0 workers: joins the apartment, logging both initialisation
// results, and connects up to the root folder. False when the worker must end; the
// failure's code is stored by then (62 when COM cannot be had at all).
bool StartWorker(Apartment<TaskServiceV2>& service, WorkerLog& log, const std::string& worker,
                 uint32_t connectFailure, uint32_t folderFailure, TaskThreadParams& params) {
  HResult hr = service.Join();
  log.WriteNumber(3, worker + " : CoInitialize --> ", static_cast<uint32_t>(hr));
  if (!Succeeded(hr)) {
    params.errorCell = kSchedulerUnavailable;
    return false;
  }
  // A process that set its own security already makes this fail; the worker goes on.
  hr = service->InitializeSecurity();
  log.WriteNumber(3, worker + " : CoInitializeSecurity --> ", static_cast<uint32_t>(hr));
  return ConnectToRootFolder(*service, connectFailure, folderFailure, params);
}

// The day, month and year of a schedule as a date; false when they name no day.
bool ScheduledDate(const TaskSchedule& schedule, boost::gregorian::date& out) {
  for (int32_t field : {schedule.year, schedule.month, schedule.day}) {
    if (field < 0 || field > 0xFFFF) return false;
  }
  try {
    out = boost::gregorian::date(static_cast<unsigned short>(schedule.year),
                                 static_cast<unsigned short>(schedule.month),
                                 static_cast<unsigned short>(schedule.day));
    return true;
  } catch (const std::out_of_range&) {
    return false;
  }
}

std::string TwoDigits(int32_t value) {
  std::string text = boost::lexical_cast<std::string>(value);
  return value < 10 ? "0" + text : text;
}

// Runs a 2.0 worker on its own thread and waits for it a bounded time. The worker gets its
// own copies of everything and logs through its caller; what it stores or logs after the
// wait reaches no one, and it changes the scheduler no more. code is the worker's cell as
// it stood when the wait ended.
enum class WorkerVerdict { Succeeded, Failed, NoExitCode };
struct WorkerResult {
  WorkerVerdict verdict;
  uint32_t code;
  bool finished = false;  // the worker ended within the wait and its exit code was read
};

WorkerResult RunWorker(const SchedulerPlatform& machine, std::shared_ptr<TaskThreadParams> params,
                       uint32_t (*worker)(const SchedulerPlatform&, TaskThreadParams&)) {
  auto copy = std::make_shared<SchedulerPlatform>(machine);
  copy->log = params->caller;
  uint32_t exitCode = kWorkerFailed;
  platform::WorkerOutcome outcome = platform::RunBoundedWorker(
      [copy, params, worker]() -> uint32_t {
        // Nothing may leave a thread's procedure; a throwing worker has failed.
        try {
          return worker(*copy, *params);
        } catch (...) {
          return kWorkerFailed;
        }
      },
      machine.workerWaitMilliseconds, exitCode);
  const uint32_t code = params->errorCell.load();
  params->caller->EndWait(*machine.log);
  switch (outcome) {
    case platform::WorkerOutcome::Finished:
      return {exitCode == kWorkerSucceeded ? WorkerVerdict::Succeeded : WorkerVerdict::Failed, code,
              /*finished=*/true};
    case platform::WorkerOutcome::NoExitCode:
      return {WorkerVerdict::NoExitCode, code};
    case platform::WorkerOutcome::TimedOut:
    case platform::WorkerOutcome::NotStarted:
      break;
  }
  return {WorkerVerdict::Failed, code};
}

// Add and remove report a worker that did not report success, late or never started as 51,
// replacing whatever it stored; an exit code that cannot be read leaves the cell alone.
bool ReportChange(const WorkerResult& result, uint32_t* errorCell) {
  switch (result.verdict) {
    case WorkerVerdict::Succeeded:
      return true;
    case WorkerVerdict::NoExitCode:
      return false;
    case WorkerVerdict::Failed:
      break;
  }
  Store(errorCell, kAddFailed);
  return false;
}

// The 1.0 start-up on the caller's thread: 62 when COM or the scheduler cannot be had.
bool StartV1(Apartment<TaskSchedulerV1>& scheduler, uint32_t* errorCell) {
  if (!Succeeded(scheduler.Join()) || !Succeeded(scheduler->CreateScheduler())) {
    Store(errorCell, kSchedulerUnavailable);
    return false;
  }
  return true;
}

bool AddTaskV1(const SchedulerPlatform& machine, uint32_t* errorCell, const UserTaskName& user,
               const TaskSchedule& schedule, const std::string& executablePath,
               const WideString& argumentText, bool oneTime) {
  Store(errorCell, kNoFailure);
  Apartment<TaskSchedulerV1> scheduler(machine.openV1());
  if (!StartV1(scheduler, errorCell)) return false;
  if (!Succeeded(scheduler->NewWorkItem(user.name))) {
    Store(errorCell, kAddFailed);
    return false;
  }
  if (!Succeeded(scheduler->SetApplicationName(ToWidePath(executablePath)))) {
    Store(errorCell, kSetApplicationNameFailed);
    return false;
  }
  if (!Succeeded(scheduler->SetParameters(argumentText))) {
    Store(errorCell, kSetParametersFailed);
    return false;
  }
  if (!Succeeded(
          scheduler->SetAccountInformation(Utf8ToWide(user.logonDomain + "\\" + user.userName)))) {
    Store(errorCell, kSetAccountFailed);
    return false;
  }
  HResult flags = scheduler->SetFlags(kFlagRunOnlyIfLoggedOn);
  if (oneTime) flags = scheduler->SetFlags(kFlagRunOnlyIfLoggedOn | kFlagDeleteWhenDone);
  if (!Succeeded(flags)) {
    Store(errorCell, kSettingsFailed);
    return false;
  }
  scheduler->ReleaseScheduler();
  if (!Succeeded(scheduler->CreateTrigger())) {
    Store(errorCell, kCreateTriggerFailed);
    return false;
  }
  TriggerV1 trigger;
  trigger.beginYear = static_cast<uint16_t>(schedule.year);
  trigger.beginMonth = static_cast<uint16_t>(schedule.month);
  trigger.beginDay = static_cast<uint16_t>(schedule.day);
  trigger.startHour = static_cast<uint16_t>(schedule.hour);
  trigger.startMinute = static_cast<uint16_t>(schedule.minute);
  if (oneTime) {
    trigger.type = kTriggerOnce;
  } else {
    trigger.type = kTriggerDaily;
    trigger.daysInterval = 1;
  }
  if (!Succeeded(scheduler->SetTrigger(trigger))) {
    Store(errorCell, kSetTriggerFailed);
    return false;
  }
  if (!Succeeded(scheduler->SaveWorkItem())) {
    Store(errorCell, kSaveFailed);
    return false;
  }
  return true;
}

bool RemoveTaskV1(const SchedulerPlatform& machine, uint32_t* errorCell, const UserTaskName& user) {
  Apartment<TaskSchedulerV1> scheduler(machine.openV1());
  if (!StartV1(scheduler, errorCell)) return false;
  if (!Succeeded(scheduler->DeleteWorkItem(user.name))) {
    Store(errorCell, kDeleteFailed);
    return false;
  }
  return true;
}

// listedWhole is set when every name was read and none was the task's: only then is its
// absence an answer rather than a listing cut short.
bool IsTaskPresentV1(const SchedulerPlatform& machine, uint32_t* errorCell,
                     const UserTaskName& user, bool* listedWhole) {
  Apartment<TaskSchedulerV1> scheduler(machine.openV1());
  if (!StartV1(scheduler, errorCell)) return false;
  if (!Succeeded(scheduler->EnumWorkItems())) {
    Store(errorCell, kListTasksFailed);
    return false;
  }
  const WideString sought = user.name + Wide(".job");
  for (;;) {
    platform::AtCallOut(platform::CallOut::SchedulerListing);
    std::vector<WideString> batch;
    HResult hr = scheduler->NextWorkItemNames(kNamesPerBatch, batch);
    if (!Succeeded(hr)) return false;
    if (batch.empty()) {
      *listedWhole = true;
      return false;
    }
    for (auto name = batch.rbegin(); name != batch.rend(); ++name) {
      if (*name == sought) return true;
    }
  }
}

bool IsTaskDueV1(const SchedulerPlatform& machine, uint32_t* errorCell, const UserTaskName& user,
                 bool* /*listedWhole*/) {
  Apartment<TaskSchedulerV1> scheduler(machine.openV1());
  if (!StartV1(scheduler, errorCell)) return false;
  if (!Succeeded(scheduler->ActivateWorkItem(user.name))) {
    Store(errorCell, kActivateFailed);
    return false;
  }
  LocalTimeV1 next;
  if (!Succeeded(scheduler->GetNextRunTime(next))) {
    Store(errorCell, kNextRunTimeFailed);
    return false;
  }
  // A task without a further run (disabled, or a one-time task that has run) reports a zeroed
  // time, which is no date: it has no run in the period.
  if (next.year == 0 || next.month == 0 || next.day == 0) return false;
  namespace pt = boost::posix_time;
  namespace gr = boost::gregorian;
  pt::ptime limit = machine.localNow() + pt::minutes(kPeriodMinutes);
  pt::ptime limitToMinute(limit.date(), pt::hours(limit.time_of_day().hours()) +
                                            pt::minutes(limit.time_of_day().minutes()));
  try {
    pt::ptime nextRun(gr::date(next.year, next.month, next.day),
                      pt::hours(next.hour) + pt::minutes(next.minute));
    return nextRun < limitToMinute;
  } catch (const std::out_of_range&) {
    return false;
  }
}

}  // namespace

void CallerWait::Write(int level, const std::string& message) {
  Keep([level, message](WorkerLog& log) { log.Write(level, message); });
}

void CallerWait::WriteNumber(int level, const std::string& name, uint32_t number) {
  Keep([level, name, number](WorkerLog& log) { log.WriteNumber(level, name, number); });
}

void CallerWait::Keep(std::function<void(WorkerLog&)> line) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (waiting_) lines_.push_back(std::move(line));
}

bool CallerWait::StillWaiting() {
  std::lock_guard<std::mutex> hold(mutex_);
  return waiting_;
}

void CallerWait::EndWait(WorkerLog& log) {
  std::vector<std::function<void(WorkerLog&)>> lines;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    waiting_ = false;
    lines.swap(lines_);
  }
  for (const auto& line : lines) line(log);
}

bool BuildUserTaskName(const SchedulerPlatform& machine, uint32_t* errorCell,
                       const WideString& taskName, UserTaskName& out) {
  platform::WorkstationUser first;
  if (machine.queryWorkstationUser(first) != 0) {
    Store(errorCell, kUserNameFailed);
    return false;
  }
  platform::WorkstationUser second;
  if (machine.queryWorkstationUser(second) != 0) {
    Store(errorCell, kLogonDomainFailed);
    return false;
  }
  out.userName = first.userName;
  out.logonDomain = second.logonDomain;
  out.name =
      taskName + Wide("-") + Utf8ToWide(out.logonDomain) + Wide("-") + Utf8ToWide(out.userName);
  return true;
}

WideString BuildArgumentText(const char* const* arguments) {
  std::string text;
  for (const char* const* argument = arguments; argument && *argument; ++argument) {
    text += *argument;
    text += ' ';
  }
  return ToWidePath(text);
}

TriggerBoundaries FormTriggerBoundaries(const boost::gregorian::date& day, int32_t hour,
                                        int32_t minute) {
  std::string text = boost::gregorian::to_iso_extended_string(day) + "T" + TwoDigits(hour) + ":" +
                     TwoDigits(minute);
  return {text + ":00", text + ":59"};
}

uint32_t AddTaskToSchedulerInThread(const SchedulerPlatform& machine, TaskThreadParams& params) {
  Apartment<TaskServiceV2> service(machine.openV2());
  WorkerLog& log = *machine.log;
  if (!StartWorker(service, log, "AddTaskToSchedulerInThread", kAddFailed, kAddFailed, params)) {
    return kWorkerFailed;
  }
  if (!Succeeded(service->NewTask()) || !Succeeded(service->SetAuthor(Wide(kAuthor)))) {
    params.errorCell = kAddFailed;
    return kWorkerFailed;
  }
  if (!Succeeded(service->GetSettings())) {
    params.errorCell = kSettingsFailed;
    return kWorkerFailed;
  }
  if (params.oneTime) {
    service->SetDeleteExpiredTaskAfter(Wide(kDeleteExpiredAfter));
    if (!Succeeded(service->SetIdleWaitTimeout(Wide(kIdleWaitTimeout)))) return kWorkerFailed;
  } else if (!Succeeded(service->SetStartWhenAvailable(true))) {
    params.errorCell = kSettingsFailed;
    return kWorkerFailed;
  }
  if (!Succeeded(service->GetTriggers())) {
    params.errorCell = kCreateTriggerFailed;
    return kWorkerFailed;
  }
  // The one-time task starts on the date of the reading of the clock that gave its hour and
  // minute: a second reading here may already lie past midnight, or past half past eleven.
  // The daily task starts today, by this thread's clock.
  boost::gregorian::date day;
  if (params.oneTime) {
    if (!ScheduledDate(params.schedule, day)) {
      params.errorCell = kCreateTriggerFailed;
      return kWorkerFailed;
    }
  } else {
    day = machine.localNow().date();
  }
  TriggerBoundaries boundaries =
      FormTriggerBoundaries(day, params.schedule.hour, params.schedule.minute);
  HResult trigger =
      params.oneTime
          ? service->CreateTimeTrigger(Utf8ToWide(boundaries.start), Utf8ToWide(boundaries.end))
          : service->CreateDailyTrigger(Utf8ToWide(boundaries.start), /*daysInterval=*/1);
  if (!Succeeded(trigger)) {
    params.errorCell = kCreateTriggerFailed;
    return kWorkerFailed;
  }
  if (!Succeeded(
          service->CreateExecAction(ToWidePath(params.executablePath), params.argumentText))) {
    params.errorCell = kAddFailed;
    return kWorkerFailed;
  }
  // A caller that gave up has reported the task as not added: add none behind its back.
  if (!params.caller->StillWaiting()) return kWorkerFailed;
  if (!Succeeded(service->RegisterTask(params.userTaskName))) {
    params.errorCell = kSaveFailed;
    return kWorkerFailed;
  }
  service.Leave();
  log.Write(2, "add  task thread returns  true.");
  return kWorkerSucceeded;
}

uint32_t RemoveCurrentUserTaskInThread(const SchedulerPlatform& machine, TaskThreadParams& params) {
  Apartment<TaskServiceV2> service(machine.openV2());
  WorkerLog& log = *machine.log;
  if (!StartWorker(service, log, "RemoveCurrentUserTaskInThread", kSchedulerUnavailable,
                   kSchedulerUnavailable, params)) {
    return kWorkerFailed;
  }
  // A late removal could take a task that was added after the caller gave up.
  if (!params.caller->StillWaiting()) return kWorkerFailed;
  // Nothing to delete is as good as deleted.
  service->DeleteTask(params.userTaskName);
  service.Leave();
  log.Write(2, "remove current  task thread returns  true.");
  return kWorkerSucceeded;
}

uint32_t IsTaskPresentForUserInThread(const SchedulerPlatform& machine, TaskThreadParams& params) {
  Apartment<TaskServiceV2> service(machine.openV2());
  WorkerLog& log = *machine.log;
  if (!StartWorker(service, log, "IsTaskPresentForUserInThread", kSchedulerUnavailable,
                   kListTasksFailed, params)) {
    return kWorkerFailed;
  }
  int32_t count = 0;
  // A collection that cannot be counted leaves the question unanswered, as a failed listing.
  if (!Succeeded(service->ListTasks()) || !Succeeded(service->GetTaskCount(count))) {
    params.errorCell = kListTasksFailed;
    return kWorkerFailed;
  }
  if (count == 0) {
    params.listedWhole = true;
    return kWorkerFailed;
  }
  bool skipped = false;
  for (int32_t index = 1; index <= count; ++index) {
    WideString name;
    if (!Succeeded(service->GetTaskName(index, name))) {
      skipped = true;
      continue;
    }
    if (name == params.userTaskName) {
      service.Leave();
      log.Write(3, "is  task present thread returns  true.");
      return kWorkerSucceeded;
    }
  }
  service.Leave();
  log.Write(3, "is  task present thread returns  false.");
  params.listedWhole = !skipped;
  return kWorkerFailed;
}

uint32_t IsAnyTaskScheduledForGivenPeriodInThread(const SchedulerPlatform& machine,
                                                  TaskThreadParams& params) {
  Apartment<TaskServiceV2> service(machine.openV2());
  WorkerLog& log = *machine.log;
  const std::string worker = "IsAnyTaskScheduledForGivenPeriodInThread";
  if (!StartWorker(service, log, worker, kSchedulerUnavailable, kSchedulerUnavailable, params)) {
    return kWorkerFailed;
  }
  if (!Succeeded(service->OpenTask(params.userTaskName))) {
    params.errorCell = kSchedulerUnavailable;
    return kWorkerFailed;
  }
  uint32_t runs = 0;
  HResult hr = service->CountRunTimes(kPeriodMinutes, runs);
  if (!Succeeded(hr)) {
    log.WriteNumber(3, worker + " : GetrunTimes --> ", static_cast<uint32_t>(hr));
    params.errorCell = kRunTimesFailed;
    return kWorkerFailed;
  }
  return runs != 0 ? kWorkerSucceeded : kWorkerFailed;
}

bool AddTaskToScheduler(const SchedulerPlatform& machine, uint32_t* errorCell,
                        const WideString& taskName, const TaskSchedule& schedule,
                        const std::string& executablePath, const char* const* arguments,
                        bool oneTime) {
  UserTaskName user;
  if (!BuildUserTaskName(machine, errorCell, taskName, user)) return false;
  WideString argumentText = BuildArgumentText(arguments);
  if (!machine.isVistaOrLater()) {
    return AddTaskV1(machine, errorCell, user, schedule, executablePath, argumentText, oneTime);
  }
  auto params = std::make_shared<TaskThreadParams>();
  params->schedule = schedule;
  params->executablePath = executablePath;
  params->argumentText = argumentText;
  params->userTaskName = user.name;
  params->oneTime = oneTime;
  return ReportChange(RunWorker(machine, params, &AddTaskToSchedulerInThread), errorCell);
}

bool RemoveCurrentUserTask(const SchedulerPlatform& machine, uint32_t* errorCell,
                           const WideString& taskName) {
  Store(errorCell, kNoFailure);
  UserTaskName user;
  if (!BuildUserTaskName(machine, errorCell, taskName, user)) return false;
  if (!machine.isVistaOrLater()) return RemoveTaskV1(machine, errorCell, user);
  auto params = std::make_shared<TaskThreadParams>();
  params->userTaskName = user.name;
  return ReportChange(RunWorker(machine, params, &RemoveCurrentUserTaskInThread), errorCell);
}

namespace {

// The two queries report a failed or late worker as a negative answer, with the code the
// worker had stored by the end of the wait. listedWhole, when given, tells a listing that
// read every name (by the 1.0 call, or by a worker that ended in time) from one cut short.
bool RunQuery(const SchedulerPlatform& machine, uint32_t* errorCell, const WideString& taskName,
              bool (*v1)(const SchedulerPlatform&, uint32_t*, const UserTaskName&, bool*),
              uint32_t (*worker)(const SchedulerPlatform&, TaskThreadParams&),
              bool* listedWhole = nullptr) {
  Store(errorCell, kNoFailure);
  bool whole = false;
  UserTaskName user;
  bool result = false;
  if (!BuildUserTaskName(machine, errorCell, taskName, user)) {
    result = false;
  } else if (!machine.isVistaOrLater()) {
    result = v1(machine, errorCell, user, &whole);
  } else {
    auto params = std::make_shared<TaskThreadParams>();
    params->userTaskName = user.name;
    WorkerResult outcome = RunWorker(machine, params, worker);
    if (outcome.verdict != WorkerVerdict::NoExitCode) {
      Store(errorCell, outcome.code);
      whole = outcome.finished && params->listedWhole;
      result = outcome.verdict == WorkerVerdict::Succeeded;
    }
  }
  if (listedWhole) *listedWhole = whole;
  return result;
}

}  // namespace

bool IsTaskPresentForUser(const SchedulerPlatform& machine, uint32_t* errorCell,
                          const WideString& taskName) {
  return RunQuery(machine, errorCell, taskName, &IsTaskPresentV1, &IsTaskPresentForUserInThread);
}

TaskPresence AskTaskPresence(const SchedulerPlatform& machine, const WideString& taskName) {
  uint32_t errorCell = kNoFailure;
  bool listedWhole = false;
  if (RunQuery(machine, &errorCell, taskName, &IsTaskPresentV1, &IsTaskPresentForUserInThread,
               &listedWhole)) {
    return TaskPresence::Present;
  }
  return listedWhole ? TaskPresence::Absent : TaskPresence::Unknown;
}

bool IsAnyTaskScheduledForGivenPeriod(const SchedulerPlatform& machine, uint32_t* errorCell,
                                      const WideString& taskName) {
  return RunQuery(machine, errorCell, taskName, &IsTaskDueV1,
                  &IsAnyTaskScheduledForGivenPeriodInThread);
}

namespace {

uint32_t DescribeTaskInThread(const SchedulerPlatform& machine, TaskThreadParams& params,
                              TaskDescription& out) {
  Apartment<TaskServiceV2> service(machine.openV2());
  if (!Succeeded(service.Join())) {
    params.errorCell = kSchedulerUnavailable;
    return kWorkerFailed;
  }
  if (!ConnectToRootFolder(*service, kSchedulerUnavailable, kSchedulerUnavailable, params))
    return kWorkerFailed;
  if (!Succeeded(service->DescribeTask(params.userTaskName, out))) {
    params.errorCell = kSchedulerUnavailable;
    return kWorkerFailed;
  }
  return kWorkerSucceeded;
}

}  // namespace

bool DescribeUserTask(const SchedulerPlatform& machine, uint32_t* errorCell,
                      const WideString& taskName, std::string& userTaskName, TaskDescription& out) {
  Store(errorCell, kNoFailure);
  UserTaskName user;
  if (!BuildUserTaskName(machine, errorCell, taskName, user)) return false;
  userTaskName = WideToUtf8(user.name);
  if (!machine.isVistaOrLater()) {
    Apartment<TaskSchedulerV1> scheduler(machine.openV1());
    if (!StartV1(scheduler, errorCell)) return false;
    if (!Succeeded(scheduler->DescribeWorkItem(user.name, out))) {
      Store(errorCell, kActivateFailed);
      return false;
    }
    return true;
  }
  // The 2.0 interfaces live in a multithreaded apartment of their own, as for the operations.
  struct Described {
    TaskDescription description;
  };
  auto params = std::make_shared<TaskThreadParams>();
  params->userTaskName = user.name;
  auto described = std::make_shared<Described>();
  auto copy = std::make_shared<SchedulerPlatform>(machine);
  uint32_t exitCode = kWorkerFailed;
  platform::WorkerOutcome outcome = platform::RunBoundedWorker(
      [copy, params, described]() -> uint32_t {
        try {
          return DescribeTaskInThread(*copy, *params, described->description);
        } catch (...) {
          return kWorkerFailed;
        }
      },
      machine.workerWaitMilliseconds, exitCode);
  Store(errorCell, params->errorCell.load());
  if (outcome != platform::WorkerOutcome::Finished || exitCode != kWorkerSucceeded) return false;
  out = described->description;
  return true;
}

}  // namespace scheduler

bool AddTaskToScheduler(uint32_t* errorCell, WideString taskName, const TaskSchedule& schedule,
                        const std::string& executablePath, const char* const* arguments,
                        bool oneTime) {
  return scheduler::AddTaskToScheduler(scheduler::SystemSchedulerPlatform(), errorCell, taskName,
                                       schedule, executablePath, arguments, oneTime);
}

bool RemoveCurrentUserTask(uint32_t* errorCell, WideString taskName) {
  return scheduler::RemoveCurrentUserTask(scheduler::SystemSchedulerPlatform(), errorCell,
                                          taskName);
}

bool IsTaskPresentForUser(uint32_t* errorCell, WideString taskName) {
  return scheduler::IsTaskPresentForUser(scheduler::SystemSchedulerPlatform(), errorCell, taskName);
}

bool IsAnyTaskScheduledForGivenPeriod(uint32_t* errorCell, WideString taskName) {
  return scheduler::IsAnyTaskScheduledForGivenPeriod(scheduler::SystemSchedulerPlatform(),
                                                     errorCell, taskName);
}

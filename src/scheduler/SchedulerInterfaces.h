// The narrow view of the two Task Scheduler generations that the workers' logic is written
// against: one method per scheduler call that has a failure code of its own, returning an
// HRESULT-like value. Implemented by the COM adapter under Windows, by the file-backed
// stand-in store elsewhere, and by fakes in the tests. An object serves one operation on one
// thread and holds whatever interfaces its calls obtained; Uninitialize releases them all
// and leaves the apartment.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>

#include "platform/SystemFacts.h"
#include "platform/Text.h"
#include "scheduler/TaskSchedulerCodes.h"

namespace scheduler {

using HResult = int32_t;
constexpr HResult kOk = 0;
constexpr HResult kFalse = 1;
constexpr HResult kFail = static_cast<HResult>(0x80004005);
constexpr HResult kNotImplemented = static_cast<HResult>(0x80004001);
constexpr HResult kFileNotFound = static_cast<HResult>(0x80070002);
constexpr HResult kInvalidArgument = static_cast<HResult>(0x80070057);
inline bool Succeeded(HResult hr) { return hr >= 0; }

// What a scheduler tells of a stored task, for a person to read: each field as far as the
// scheduler tells it, else "unknown" with the failure.
struct TaskDescription {
  std::string program;
  std::string arguments;
  std::string trigger;
  std::string nextRun;
};

// Task Scheduler 2.0, as a worker thread uses it.
class TaskServiceV2 {
 public:
  virtual ~TaskServiceV2() = default;
  virtual HResult Initialize() = 0;
  virtual HResult InitializeSecurity() = 0;
  virtual HResult CreateService() = 0;
  virtual HResult Connect() = 0;
  virtual HResult OpenRootFolder() = 0;

  // Building a definition. NewTask also lets go of the service.
  virtual HResult NewTask() = 0;
  virtual HResult SetAuthor(const WideString& author) = 0;
  virtual HResult GetSettings() = 0;
  virtual HResult SetDeleteExpiredTaskAfter(const WideString& duration) = 0;
  virtual HResult SetIdleWaitTimeout(const WideString& duration) = 0;
  virtual HResult SetStartWhenAvailable(bool startWhenAvailable) = 0;
  virtual HResult GetTriggers() = 0;
  virtual HResult CreateTimeTrigger(const WideString& startBoundary,
                                    const WideString& endBoundary) = 0;
  virtual HResult CreateDailyTrigger(const WideString& startBoundary, int16_t daysInterval) = 0;
  virtual HResult CreateExecAction(const WideString& path, const WideString& arguments) = 0;
  virtual HResult RegisterTask(const WideString& name) = 0;

  virtual HResult DeleteTask(const WideString& name) = 0;

  virtual HResult ListTasks() = 0;
  virtual HResult GetTaskCount(int32_t& count) = 0;
  // index counts from 1, as the collection does.
  virtual HResult GetTaskName(int32_t index, WideString& name) = 0;

  virtual HResult OpenTask(const WideString& name) = 0;
  // Runs of the opened task from the local time now to that time plus the given minutes.
  virtual HResult CountRunTimes(uint32_t minutes, uint32_t& count) = 0;

  // Fails only when the task cannot be had at all.
  virtual HResult DescribeTask(const WideString& name, TaskDescription& out) = 0;

  virtual void Uninitialize() = 0;
};

// The work-item trigger of Task Scheduler 1.0, with the fields the library sets.
struct TriggerV1 {
  uint16_t size = 48;
  uint16_t beginYear = 0;
  uint16_t beginMonth = 0;
  uint16_t beginDay = 0;
  uint16_t startHour = 0;
  uint16_t startMinute = 0;
  uint32_t type = 0;  // 0 once, 1 daily
  uint16_t daysInterval = 0;
};
constexpr uint32_t kTriggerOnce = 0;
constexpr uint32_t kTriggerDaily = 1;
constexpr uint32_t kFlagRunOnlyIfLoggedOn = 0x2000;
constexpr uint32_t kFlagDeleteWhenDone = 0x2;

// A local time as the 1.0 scheduler reports it; all zero when there is no next run.
struct LocalTimeV1 {
  uint16_t year = 0;
  uint16_t month = 0;
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
};

// Task Scheduler 1.0, on the caller's thread.
class TaskSchedulerV1 {
 public:
  virtual ~TaskSchedulerV1() = default;
  virtual HResult Initialize() = 0;
  virtual HResult CreateScheduler() = 0;
  virtual HResult NewWorkItem(const WideString& name) = 0;
  virtual HResult SetApplicationName(const WideString& path) = 0;
  virtual HResult SetParameters(const WideString& parameters) = 0;
  virtual HResult SetAccountInformation(const WideString& account) = 0;
  virtual HResult SetFlags(uint32_t flags) = 0;
  virtual void ReleaseScheduler() = 0;
  virtual HResult CreateTrigger() = 0;
  virtual HResult SetTrigger(const TriggerV1& trigger) = 0;
  virtual HResult SaveWorkItem() = 0;
  virtual HResult DeleteWorkItem(const WideString& name) = 0;
  virtual HResult EnumWorkItems() = 0;
  // Appends up to count names; kFalse when fewer were left.
  virtual HResult NextWorkItemNames(uint32_t count, std::vector<WideString>& names) = 0;
  virtual HResult ActivateWorkItem(const WideString& name) = 0;
  virtual HResult GetNextRunTime(LocalTimeV1& next) = 0;
  // Fails only when the work item cannot be had at all.
  virtual HResult DescribeWorkItem(const WideString& name, TaskDescription& out) = 0;
  virtual void Uninitialize() = 0;
};

// Where the workers write their few log lines.
class WorkerLog {
 public:
  virtual ~WorkerLog() = default;
  virtual void Write(int level, const std::string& message) = 0;
  virtual void WriteNumber(int level, const std::string& name, uint32_t number) = 0;
};

// Everything the operations take from the machine. A late 2.0 worker keeps its own copy,
// so each piece must stay usable after the caller has returned.
struct SchedulerPlatform {
  std::function<uint32_t(platform::WorkstationUser&)> queryWorkstationUser;
  std::function<bool()> isVistaOrLater;
  std::function<std::unique_ptr<TaskSchedulerV1>()> openV1;
  std::function<std::unique_ptr<TaskServiceV2>()> openV2;
  std::function<boost::posix_time::ptime()> localNow;
  std::shared_ptr<WorkerLog> log;
  // How long an operation waits for its 2.0 worker; tests of late workers shorten it.
  uint32_t workerWaitMilliseconds = kWorkerWaitMilliseconds;
};

// The machine's own: the COM adapter under Windows, the stand-in store elsewhere.
std::unique_ptr<TaskSchedulerV1> OpenSystemSchedulerV1();
std::unique_ptr<TaskServiceV2> OpenSystemServiceV2();
const SchedulerPlatform& SystemSchedulerPlatform();

}  // namespace scheduler

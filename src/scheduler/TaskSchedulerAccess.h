// The logic of the Task Scheduler operations, written once against SchedulerInterfaces.h:
// which failure stores which code, what is logged, when the apartment is left. TaskScheduler.h
// runs it on the machine's scheduler; tests run it on fakes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/date_time/gregorian/gregorian_types.hpp>

#include "platform/Text.h"
#include "scheduler/SchedulerInterfaces.h"
#include "scheduler/TaskScheduler.h"

namespace scheduler {

struct UserTaskName {
  WideString name;  // task name + "-" + logon domain + "-" + user name
  std::string userName;
  std::string logonDomain;
};

// Stores 71 or 72 and returns false when a workstation query fails.
bool BuildUserTaskName(const SchedulerPlatform& machine, uint32_t* errorCell,
                       const WideString& taskName, UserTaskName& out);

// Every argument followed by one blank, as the scheduler receives the command line.
WideString BuildArgumentText(const char* const* arguments);

// The start and end boundaries of a 2.0 trigger: the date, "T", hour and minute, then ":00"
// and ":59".
struct TriggerBoundaries {
  std::string start;
  std::string end;
};
TriggerBoundaries FormTriggerBoundaries(const boost::gregorian::date& day, int32_t hour,
                                        int32_t minute);

// The caller's side of a 2.0 worker: whether the caller still waits for it, and the lines the
// worker logged meanwhile. The caller ends the wait under the lock under which the worker asks,
// right before each call that changes the scheduler, whether it may still make it; the lock
// guards nothing else and is never held across a scheduler call or a log write, so ending the
// wait never waits on the worker. The worker's lines reach the log from the caller's thread
// when the wait ends: a late worker never meets a log that its caller has moved on with.
//
// What remains open: a change let through before the caller gave up, on its way into the
// scheduler or already inside it when the time-out comes, still lands, while the caller
// reports the time-out as a change not made.
class CallerWait final : public WorkerLog {
 public:
  void Write(int level, const std::string& message) override;
  void WriteNumber(int level, const std::string& name, uint32_t number) override;
  // Asked by the worker right before a changing call: false once the caller has given up.
  bool StillWaiting();
  // Ends the wait, then hands the lines logged until now to log on the calling thread.
  void EndWait(WorkerLog& log);

 private:
  void Keep(std::function<void(WorkerLog&)> line);

  std::mutex mutex_;
  bool waiting_ = true;
  std::vector<std::function<void(WorkerLog&)>> lines_;
};

// What a 2.0 worker owns. It lives on the heap, shared by the caller and the worker, so that
// a worker that overruns the wait still finds it; its error cell is the worker's own.
struct TaskThreadParams {
  std::atomic<uint32_t> errorCell{0};
  std::shared_ptr<CallerWait> caller = std::make_shared<CallerWait>();
  TaskSchedule schedule;
  std::string executablePath;
  WideString argumentText;
  WideString userTaskName;
  bool oneTime = false;
  // Set by the presence worker when it read every task's name and none was the one sought.
  std::atomic<bool> listedWhole{false};
};

// The 2.0 workers; 1 means success.
uint32_t AddTaskToSchedulerInThread(const SchedulerPlatform& machine, TaskThreadParams& params);
uint32_t RemoveCurrentUserTaskInThread(const SchedulerPlatform& machine, TaskThreadParams& params);
uint32_t IsTaskPresentForUserInThread(const SchedulerPlatform& machine, TaskThreadParams& params);
uint32_t IsAnyTaskScheduledForGivenPeriodInThread(const SchedulerPlatform& machine,
                                                  TaskThreadParams& params);

bool AddTaskToScheduler(const SchedulerPlatform& machine, uint32_t* errorCell,
                        const WideString& taskName, const TaskSchedule& schedule,
                        const std::string& executablePath, const char* const* arguments,
                        bool oneTime);
bool RemoveCurrentUserTask(const SchedulerPlatform& machine, uint32_t* errorCell,
                           const WideString& taskName);
bool IsTaskPresentForUser(const SchedulerPlatform& machine, uint32_t* errorCell,
                          const WideString& taskName);
bool IsAnyTaskScheduledForGivenPeriod(const SchedulerPlatform& machine, uint32_t* errorCell,
                                      const WideString& taskName);

// The presence query with its answer told apart from a question that got none: a failure
// code, a listing cut short (a name that could not be read, a batch that failed), a worker
// that threw, or one that was late, never started or left no exit code.
enum class TaskPresence { Present, Absent, Unknown };
TaskPresence AskTaskPresence(const SchedulerPlatform& machine, const WideString& taskName);

// For diagnostics: the current user's copy of a task as the scheduler describes it. False,
// with a code in the cell (the codes of the presence query), when it cannot be had.
bool DescribeUserTask(const SchedulerPlatform& machine, uint32_t* errorCell,
                      const WideString& taskName, std::string& userTaskName, TaskDescription& out);

}  // namespace scheduler

// The logic of the Task Scheduler operations, written once against SchedulerInterfaces.h:
// which failure stores which code, what is logged, when the apartment is left. TaskScheduler.h
// runs it on the machine's scheduler; tests run it on fakes.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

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

// The start and end boundaries of a 2.0 trigger: the local date (the next day for a one-time
// task asked for at 23:30 or later), "T", hour and minute, then ":00" and ":59".
struct TriggerBoundaries {
  std::string start;
  std::string end;
};
TriggerBoundaries FormTriggerBoundaries(const boost::posix_time::ptime& localNow, int32_t hour,
                                        int32_t minute, bool oneTime);

// What a 2.0 worker owns. It lives on the heap, shared by the caller and the worker, so that
// a worker that overruns the wait still finds it; its error cell is the worker's own.
struct TaskThreadParams {
  std::atomic<uint32_t> errorCell{0};
  TaskSchedule schedule;
  std::string executablePath;
  WideString argumentText;
  WideString userTaskName;
  bool oneTime = false;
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

// For diagnostics: the current user's copy of a task as the scheduler describes it. False,
// with a code in the cell (the codes of the presence query), when it cannot be had.
bool DescribeUserTask(const SchedulerPlatform& machine, uint32_t* errorCell,
                      const WideString& taskName, std::string& userTaskName, TaskDescription& out);

}  // namespace scheduler

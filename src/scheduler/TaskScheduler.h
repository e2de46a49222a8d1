// The library's only way into the Task Scheduler: four operations on the current user's copy
// of a named task. Each returns bool and stores a failure code in the caller's cell, 0 when
// none was recorded (see TaskSchedulerCodes.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/Text.h"

// The start of a task to be added. Task Scheduler 2.0 starts a daily task on its own
// reading of today's date and takes only the hour and the minute from here.
struct TaskSchedule {
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t day = 1;
  int32_t month = 1;
  int32_t year = 1970;
};

// arguments is a null-terminated array of UTF-8 strings, or null. On Task Scheduler 2.0 an
// existing task of that name is replaced.
bool AddTaskToScheduler(uint32_t* errorCell, WideString taskName, const TaskSchedule& schedule,
                        const std::string& executablePath, const char* const* arguments,
                        bool oneTime);
bool RemoveCurrentUserTask(uint32_t* errorCell, WideString taskName);
// False both when the task is absent and when the question cannot be answered; the cell
// tells the two apart (0 when absent).
bool IsTaskPresentForUser(uint32_t* errorCell, WideString taskName);
// True when the task has a run between now and 30 minutes from now.
bool IsAnyTaskScheduledForGivenPeriod(uint32_t* errorCell, WideString taskName);

// A person's view of the library's tasks for the current user: one line each, with program,
// arguments, trigger and next run as far as the machine's scheduler tells them.
#pragma once

#include <string>
#include <vector>

#include "scheduler/SchedulerInterfaces.h"

namespace scheduler {

std::vector<std::string> DescribeLibraryTasks(const SchedulerPlatform& machine);
std::vector<std::string> DescribeLibraryTasks();

}  // namespace scheduler

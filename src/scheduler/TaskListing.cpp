/*
 * Turns the state of the updater task and its fallback into one text line each, present or not, by
 * asking DescribeUserTask about them in turn.
 */
#include "scheduler/TaskListing.h"

#include "scheduler/TaskNames.h"
#include "scheduler/TaskSchedulerAccess.h"

namespace scheduler {

std::vector<std::string> DescribeLibraryTasks(const SchedulerPlatform& machine) {
  std::vector<std::string> lines;
  for (const WideString name : {kUpdaterTaskName, kFallbackTaskName}) {
    uint32_t cell = 0;
    std::string userTaskName;
    TaskDescription description;
    if (DescribeUserTask(machine, &cell, name, userTaskName, description)) {
      lines.push_back("task=\"" + userTaskName + "\" present=1 program=\"" + description.program +
                      "\" arguments=\"" + description.arguments + "\" trigger=\"" +
                      description.trigger + "\" next=\"" + description.nextRun + "\"");
    } else {
      // The per-user name is empty only when the workstation user could not be queried, so the
      // bare name stands in. A code of 0 can still mean a worker that ran late.
      lines.push_back("task=\"" + (userTaskName.empty() ? WideToUtf8(name) : userTaskName) +
                      "\" present=0 code=" + std::to_string(cell));
    }
  }
  return lines;
}

std::vector<std::string> DescribeLibraryTasks() {
  return DescribeLibraryTasks(SystemSchedulerPlatform());
}

}  // namespace scheduler

// The stand-in's Task Scheduler: the current user's tasks as one file each in a folder that
// every process shares,
//   TAVRIN_TASK_FOLDER   (default ~/.local/share/tavrin/Tasks)
// Each file holds one definition as "key=value" lines: program, arguments, trigger (daily or
// once), start (ISO local time), interval in days, and what else the library sets. Run times
// are computed from the trigger, so the period query answers as a real scheduler would.
#pragma once

#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

namespace scheduler::standin {

struct StoredTask {
  std::string program;
  std::string arguments;
  std::string trigger;  // "daily" or "once"; empty when the definition has none
  boost::posix_time::ptime start;
  std::string endBoundary;
  int daysInterval = 0;
  std::string author;
  std::string account;
  unsigned flags = 0;
  bool startWhenAvailable = false;
  std::string deleteExpiredTaskAfter;
  std::string idleWaitTimeout;
};

std::string TaskFolder();
bool EnsureTaskFolder();
// As a real scheduler's store, the folder is made by the first task saved: a folder that is
// not there yet holds no tasks; a file in its place makes the scheduler unusable.
bool IsTaskFolderUsable();
bool TaskExists(const std::string& name);
// Replaces a task of the same name in one step.
bool SaveTask(const std::string& name, const StoredTask& task);
bool LoadTask(const std::string& name, StoredTask& task);
bool RemoveTask(const std::string& name);
// The names of the stored tasks, sorted.
std::vector<std::string> ListTaskNames();

// Runs from..to, both included.
std::vector<boost::posix_time::ptime> RunTimes(const StoredTask& task,
                                               boost::posix_time::ptime from,
                                               boost::posix_time::ptime to);
// The first run at or after from; not_a_date_time when there is none.
boost::posix_time::ptime NextRunTime(const StoredTask& task, boost::posix_time::ptime from);

}  // namespace scheduler::standin

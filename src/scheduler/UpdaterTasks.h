// The scheduling behind TavrinGetLEIDList: the daily updater task kept in the Task
// Scheduler, and after a missed check the one-time fallback task that starts the notifier
// 30 minutes later when nothing else will start the updater before.
#pragma once

#include <cstdint>
#include <string>

class UpdaterWorld;

// Always true; *status receives only what the enablement decision stores.
bool EnsureUpdaterTasks(uint32_t* status);
bool EnsureUpdaterTasks(UpdaterWorld& world, uint32_t* status);

// Adds the daily task at the preferences' hour and minute from today and records it in the
// preferences. True when it was added and recorded, or when the user deleted it and it is
// therefore not added again; false when LastDateCheck already held a date, though the task
// was added.
bool AddUpdaterSchedulerTask(UpdaterWorld& world, const std::string& startupAgentPath);

// Adds the one-time fallback task for 30 minutes from now (the seconds dropped).
bool AddOneTimeUpdaterSchedulerTask(UpdaterWorld& world, const std::string& notifierPath);

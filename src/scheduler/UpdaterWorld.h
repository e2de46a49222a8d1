// What the scheduled checks and the notifier launch take from the machine, so that their
// decisions are written once and tests can play any machine: the user preferences, the
// enablement decision, the Task Scheduler and the start of a program.
#pragma once

#include <cstdint>
#include <string>

class NovraUpdaterPrefs;

namespace scheduler {
struct SchedulerPlatform;
}

class UpdaterWorld {
 public:
  virtual ~UpdaterWorld() = default;
  // May throw when the preferences cannot be made ("Unable to create file!").
  virtual NovraUpdaterPrefs& Prefs() = 0;
  virtual bool IsUpdaterEnabled(uint32_t* status, uint32_t* outUpdaterEnabled) = 0;
  virtual const scheduler::SchedulerPlatform& Scheduler() = 0;
  // Starts the program that the command line names, without waiting for it; false with the
  // system's error code when it cannot be started.
  virtual bool StartProcess(const std::string& commandLine, uint32_t& error) = 0;
};

// The machine's own: the process's user preferences, the enablement decision on the
// machine's facts, the system's Task Scheduler and process start.
UpdaterWorld& SystemUpdaterWorld();

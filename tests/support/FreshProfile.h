// Hosts that start together in a fresh profile, a round at a time: what each round must leave
// behind, read as a user would see it. Shared by the native run against the stand-in's
// scheduler and the run under Wine against the task server.
#pragma once

#include <string>

#include "support/HostRun.h"

namespace testsupport {

// The element another program wrote to the profile's preference file before the round.
constexpr char kForeignElement[] = "WebFeedEtag";
constexpr char kForeignValue[] = "W41";

// A count from the environment: the variable's value when it is a positive number, else fallback.
int CountFrom(const char* variable, int fallback);

struct FreshProfileRound {
  int hosts = 0;
  std::string taskFolder;       // where the scheduler keeps the user's tasks, one file each
  std::string dailyTask;        // the file name of the user's daily task there
  std::string fallbackTask;     // the file name of the user's fallback task there
  std::string lastCheck;        // the LastDateCheck the round must write; empty for any date
  bool checkNeededFlag = true;  // whether IsScheduledTaskNeeded must read 0
};

// Seeds machine's preference file with the foreign element alone, starts round.hosts
// tavrin_child_lives at once, each for one life, and checks, with gtest failures: every call
// of every host succeeded; the preference file parses, keeps the foreign element, and has
// automatic checks on (UpdaterPrefSchedCheckFreq not 3), the daily task recorded
// (IsScheduledTaskAdded 1, IsScheduledTaskNeeded 0) and LastDateCheck set; the log tells of
// no failed date stamp and no deletion by the user; the task folder holds the daily task
// once and nothing else but the fallback task.
void PlayFreshProfileRound(const HostMachine& machine, const FreshProfileRound& round);

}  // namespace testsupport

// Host processes that start together in a profile where the updater has never run, under Wine
// against our scheduler server, round after round, each round in a fresh profile with a store
// of its own: whichever host adds the daily task, none of the others takes the flags it
// records for the user's deletion of the task, so automatic checks stay on and the flags
// agree with the scheduler.
//   TAVRIN_FRESH_ROUNDS   rounds to run (30 when unset: some 17 s); scripts/fresh-hosts runs
//                         many more
//   TAVRIN_FRESH_HOSTS    hosts a round (8 when unset)
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "support/FreshProfile.h"
#include "support/HostRun.h"
#include "taskserver/TaskServerTestSupport.h"

namespace {

void PlayRounds(bool checkNeededFlag) {
  const int rounds = testsupport::CountFrom("TAVRIN_FRESH_ROUNDS", 30);
  const int hosts = testsupport::CountFrom("TAVRIN_FRESH_HOSTS", 8);
  const auto started = std::chrono::steady_clock::now();
  int round = 0;
  for (; round < rounds && !::testing::Test::HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The server's folder is made before the machine points the temporary folder elsewhere.
    taskservertest::ScopedTaskServer server;
    testsupport::HostMachine machine;
    testsupport::FreshProfileRound fresh;
    fresh.hosts = hosts;
    fresh.taskFolder = server.Store();
    fresh.dailyTask = taskservertest::UserTaskName("NovraKROUpdater-1.0") + ".task";
    fresh.fallbackTask = taskservertest::UserTaskName("NovraKROUpdater-1.0 Fallback") + ".task";
    fresh.checkNeededFlag = checkNeededFlag;
    testsupport::PlayFreshProfileRound(machine, fresh);
  }
  std::printf("%d rounds of %d hosts in %.1f s\n", round, hosts,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

}  // namespace

TEST(TaskServerFreshProfiles, HostsStartingTogetherNeverTurnAutomaticChecksOff) {
  PlayRounds(/*checkNeededFlag=*/false);
}

// A save of the record that meets another host's first load, which takes no lock and has
// the file open denying writes, waits for the load to end: both flags are recorded.
TEST(TaskServerFreshProfiles, HostsStartingTogetherRecordBothFlagsOfTheDailyTask) {
  PlayRounds(/*checkNeededFlag=*/true);
}

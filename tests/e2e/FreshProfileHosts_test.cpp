// Host processes that start together in a profile where the updater has never run, round
// after round, each round in a fresh profile with a task folder of its own: whichever host
// adds the daily task, none of the others takes the flags it records for the user's deletion
// of the task, so automatic checks stay on and the flags agree with the scheduler.
//   TAVRIN_FRESH_ROUNDS   rounds to run (50 when unset); scripts/fresh-hosts runs many more
//   TAVRIN_FRESH_HOSTS    hosts a round (16 when unset: more than a machine has cores, so that
//                         a host is now and then held up between two of its steps)
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "support/FreshProfile.h"
#include "support/HostRun.h"

// Under Wine the test's own prefix has Wine's Task Scheduler, which cannot tell whether a task
// exists: TaskServerFreshProfiles plays these rounds against the task server instead.
#ifndef _WIN32

TEST(FreshProfileHosts, HostsStartingTogetherNeverTurnAutomaticChecksOff) {
  const int rounds = testsupport::CountFrom("TAVRIN_FRESH_ROUNDS", 50);
  const int hosts = testsupport::CountFrom("TAVRIN_FRESH_HOSTS", 16);
  const auto started = std::chrono::steady_clock::now();
  int round = 0;
  for (; round < rounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    testsupport::HostMachine machine;
    machine.Set("TAVRIN_USER_NAME", "alice");
    machine.Set("TAVRIN_LOGON_DOMAIN", "CORP");
    // The stand-in's clock: 10:00, so the daily task (02:00) is not due within 30 minutes.
    machine.Set("TAVRIN_LOCAL_TIME", "2026-03-08T10:00:00");
    testsupport::FreshProfileRound fresh;
    fresh.hosts = hosts;
    fresh.taskFolder = machine.TaskFolder();
    fresh.dailyTask = "NovraKROUpdater-1.0-CORP-alice.task";
    fresh.fallbackTask = "NovraKROUpdater-1.0 Fallback-CORP-alice.task";
    fresh.lastCheck = "2026-03-08T10:00:00";
    testsupport::PlayFreshProfileRound(machine, fresh);
  }
  std::printf("%d rounds of %d hosts in %.1f s\n", round, hosts,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

#endif

// TavrinGetLEIDList on the common path, the daily task present and the check not missed,
// beside the same steps made directly in the same run: one enablement decision, one
// presence query of the stand-in's scheduler and the missed-check test. The session, the
// preferences and the task exist before the timing starts, as in a host that already made
// its first call.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "BenchInTurns.h"
#include "BenchMachine.h"
#include "enablement/UpdaterEnablement.h"
#include "prefs/NovraUpdaterPrefs.h"
#include "scheduler/MissedCheck.h"
#include "scheduler/SchedulerInterfaces.h"
#include "scheduler/TaskNames.h"
#include "scheduler/TaskSchedulerAccess.h"
#include "tavrin/tavrin.h"

namespace {

// A machine of the benchmark's own below one folder, its clock at a fixed moment; the first
// call adds the daily task and records the check, so that later calls find both.
class Machine {
 public:
  Machine() {
    setenv("TAVRIN_LOCAL_TIME", "2026-03-06T10:15:42", 1);
    uint32_t status = 0;
    TavrinGetLEIDList(&status);
  }
  ~Machine() { TavrinRelease(); }

 private:
  BenchMachine folders_;
};

Machine& TheMachine() {
  static Machine machine;
  return machine;
}

void BM_TavrinGetLEIDList_TaskPresentNotMissed(benchmark::State& state) {
  TheMachine();
  uint32_t status = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(TavrinGetLEIDList(&status));
  }
  uint32_t cell = 0;
  if (status != 0 || !scheduler::IsTaskPresentForUser(scheduler::SystemSchedulerPlatform(), &cell,
                                                      scheduler::kUpdaterTaskName)) {
    state.SkipWithError("the daily task should be present and the updater enabled");
  }
}
BENCHMARK(BM_TavrinGetLEIDList_TaskPresentNotMissed);

// The same call in a session without a log ("LogLevel" 0): what the two log lines of the
// default level cost is the difference to the first.
void BM_TavrinGetLEIDList_TaskPresentNotMissedWithoutLog(benchmark::State& state) {
  TheMachine();
  NovraUpdaterPrefs& prefs = NovraUpdaterPrefs::Instance();
  TavrinRelease();
  prefs.LogLevel.Set(0);
  uint32_t status = 0;
  TavrinGetLEIDList(&status);  // the new session's first call
  for (auto _ : state) {
    benchmark::DoNotOptimize(TavrinGetLEIDList(&status));
  }
  TavrinRelease();
  prefs.LogLevel.Set(2);
  if (status != 0) state.SkipWithError("the updater should be enabled");
}
BENCHMARK(BM_TavrinGetLEIDList_TaskPresentNotMissedWithoutLog);

struct DecisionPresenceMissedCheck {
  void operator()() {
    uint32_t status = 0;
    uint32_t enabled = 1;
    IsUpdaterEnabled(&status, &enabled);
    uint32_t cell = 0;
    present = scheduler::IsTaskPresentForUser(machine, &cell, scheduler::kUpdaterTaskName);
    missed = IsScheduledCheckMissed(prefs);
    benchmark::DoNotOptimize(present);
    benchmark::DoNotOptimize(missed);
  }
  const scheduler::SchedulerPlatform& machine = scheduler::SystemSchedulerPlatform();
  NovraUpdaterPrefs& prefs = NovraUpdaterPrefs::Instance();
  bool present = false;
  bool missed = true;
};

void BM_TavrinGetLEIDListFloor_DecisionPresenceMissedCheck(benchmark::State& state) {
  TheMachine();
  DecisionPresenceMissedCheck floor;
  for (auto _ : state) floor();
  if (!floor.present || floor.missed) {
    state.SkipWithError("the task should be present, the check not missed");
  }
}
BENCHMARK(BM_TavrinGetLEIDListFloor_DecisionPresenceMissedCheck);

// The call and its floor in turns, for a ratio that the machine's moments move less.
void BM_TavrinGetLEIDList_InTurnsWithFloor(benchmark::State& state) {
  TheMachine();
  uint32_t status = 0;
  auto call = [&status] { benchmark::DoNotOptimize(TavrinGetLEIDList(&status)); };
  DecisionPresenceMissedCheck floor;
  benchturns::TimeInTurns(state, /*batch=*/20, call, floor);
  if (status != 0 || !floor.present || floor.missed) {
    state.SkipWithError("the task should be present, the check not missed");
  }
}
BENCHMARK(BM_TavrinGetLEIDList_InTurnsWithFloor)->Iterations(100);

}  // namespace

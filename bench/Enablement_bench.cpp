// What TavrinIsUpdaterEnabled costs on an unchanged admin file beside its floor, one read
// of Suppressed made directly, measured in the same run. The session and the admin
// preferences exist before the timing starts, as in a host that already made its first call.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "BenchInTurns.h"
#include "BenchMachine.h"
#include "prefs/NovraUpdaterAdminPrefs.h"
#include "tavrin/tavrin.h"

namespace {

// A machine of the benchmark's own with an admin file that says "not suppressed".
class Machine {
 public:
  Machine() {
    const std::string inventory = folders_.CommonFiles() + "/Novra/KROUpdaterInventory/1.0";
    std::filesystem::create_directories(inventory);
    std::ofstream(inventory + "/NovraUpdaterAdminPrefs.dat", std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Preferences>\n"
           "<Suppressed>0</Suppressed>\n</Preferences>\n";
  }
  ~Machine() { TavrinRelease(); }

 private:
  BenchMachine folders_;
};

Machine& TheMachine() {
  static Machine machine;
  return machine;
}

struct EnabledCall {
  void operator()() { benchmark::DoNotOptimize(TavrinIsUpdaterEnabled(&status, &enabled)); }
  uint32_t status = 0;
  uint32_t enabled = 0;
};

struct SuppressedGet {
  void operator()() { benchmark::DoNotOptimize(prefs.Suppressed.Get(suppressed)); }
  NovraUpdaterAdminPrefs& prefs = NovraUpdaterAdminPrefs::Instance();
  bool suppressed = true;
};

void BM_TavrinIsUpdaterEnabled(benchmark::State& state) {
  TheMachine();
  EnabledCall call;
  call();  // the session's first call
  for (auto _ : state) call();
  if (call.status != 0 || call.enabled != 1) state.SkipWithError("the updater should be enabled");
}
BENCHMARK(BM_TavrinIsUpdaterEnabled);

void BM_TavrinIsUpdaterEnabledFloor_GetSuppressed(benchmark::State& state) {
  TheMachine();
  SuppressedGet floor;
  for (auto _ : state) floor();
  if (floor.suppressed) state.SkipWithError("the admin file says not suppressed");
}
BENCHMARK(BM_TavrinIsUpdaterEnabledFloor_GetSuppressed);

// The two above in turns, for a ratio that the machine's moments move less.
void BM_TavrinIsUpdaterEnabled_InTurnsWithFloor(benchmark::State& state) {
  TheMachine();
  EnabledCall call;
  SuppressedGet floor;
  call();
  benchturns::TimeInTurns(state, /*batch=*/200, call, floor);
  if (call.status != 0 || call.enabled != 1 || floor.suppressed) {
    state.SkipWithError("the updater should be enabled");
  }
}
BENCHMARK(BM_TavrinIsUpdaterEnabled_InTurnsWithFloor)->Iterations(300);

}  // namespace

// What TavrinIsUpdaterEnabled costs on an unchanged admin file beside its floor, one read
// of Suppressed made directly, measured in the same run. The session and the admin
// preferences exist before the timing starts, as in a host that already made its first call.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "prefs/NovraUpdaterAdminPrefs.h"
#include "tavrin/tavrin.h"

namespace {

// A machine of the benchmark's own: common program files with an admin file that says
// "not suppressed", and a data folder for the session's preferences and log.
class Machine {
 public:
  Machine() {
    char pattern[] = "/tmp/tavrin-bench-XXXXXX";
    root_ = mkdtemp(pattern) ? pattern : "/tmp";
    setenv("TAVRIN_COMMON_FILES_X86", (root_ + "/common").c_str(), 1);
    setenv("TAVRIN_LOCAL_APPDATA", (root_ + "/local").c_str(), 1);
    setenv("TAVRIN_TEMP", (root_ + "/tmp").c_str(), 1);
    setenv("TAVRIN_TASK_FOLDER", (root_ + "/tasks").c_str(), 1);
    const std::string inventory = root_ + "/common/Novra/KROUpdaterInventory/1.0";
    Run("mkdir -p '" + inventory + "' '" + root_ + "/tmp'");
    if (std::FILE* file = std::fopen((inventory + "/NovraUpdaterAdminPrefs.dat").c_str(), "wb")) {
      std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Preferences>\n"
                 "<Suppressed>0</Suppressed>\n</Preferences>\n",
                 file);
      std::fclose(file);
    }
  }
  ~Machine() {
    TavrinRelease();
    Run("rm -rf '" + root_ + "'");
  }

 private:
  static void Run(const std::string& command) {
    if (std::system(command.c_str()) != 0) std::perror(command.c_str());
  }
  std::string root_;
};

Machine& TheMachine() {
  static Machine machine;
  return machine;
}

void BM_TavrinIsUpdaterEnabled(benchmark::State& state) {
  TheMachine();
  uint32_t status = 0;
  uint32_t enabled = 0;
  TavrinIsUpdaterEnabled(&status, &enabled);  // the session's first call
  for (auto _ : state) {
    benchmark::DoNotOptimize(TavrinIsUpdaterEnabled(&status, &enabled));
  }
  if (status != 0 || enabled != 1) state.SkipWithError("the updater should be enabled");
}
BENCHMARK(BM_TavrinIsUpdaterEnabled);

void BM_TavrinIsUpdaterEnabledFloor_GetSuppressed(benchmark::State& state) {
  TheMachine();
  bool suppressed = true;
  NovraUpdaterAdminPrefs& prefs = NovraUpdaterAdminPrefs::Instance();
  for (auto _ : state) {
    benchmark::DoNotOptimize(prefs.Suppressed.Get(suppressed));
  }
  if (suppressed) state.SkipWithError("the admin file says not suppressed");
}
BENCHMARK(BM_TavrinIsUpdaterEnabledFloor_GetSuppressed);

}  // namespace

// The first export call of a session on a machine whose user preference file holds all its
// keys, beside the floor of what that call must do: one lock hold with a refresh, the two
// reads of the log settings, and the log's start. Both end the log, so that every iteration
// starts a new session.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "BenchMachine.h"
#include "api/LibrarySession.h"
#include "log/UpdaterLog.h"
#include "platform/FileSystem.h"
#include "prefs/NovraUpdaterPrefs.h"

namespace {

// Each key written with a value of the size a user's file holds; the log settings keep their
// defaults, so that the session logs where and as much as a fresh machine does.
template <typename T>
bool Fill(vex::BasicPref<T>& item, const std::string&) {
  return item.Set(item.GetDefault());
}
bool Fill(vex::BasicPref<std::string>& item, const std::string& data) {
  return item.Set(item.GetDefault().empty() ? JoinPath(data, item.GetName()) : item.GetDefault());
}
template <typename V>
bool Fill(vex::MapPref<std::string, V>& item, const std::string&) {
  return item.Set({{"QZU", V()}});
}

// A machine of the benchmark's own: every folder the stand-in reads lies below one folder,
// whose preference file holds every key with the log settings already written.
class Machine {
 public:
  Machine() {
    NovraUpdaterPrefs& p = NovraUpdaterPrefs::Instance();
    const std::string data = GetParentFolder(p.GetPath());
    bool ok = true;
    for (const vex::PrefItem& item : p.GetItems()) {
      ok = std::visit([&data](auto* each) { return Fill(*each, data); }, item) && ok;
    }
    if (!ok) std::abort();
  }

 private:
  BenchMachine folders_;
};

Machine& TheMachine() {
  static Machine machine;
  return machine;
}

void BM_FirstExportCallOfASession(benchmark::State& state) {
  TheMachine();
  for (auto _ : state) {
    uint32_t status = 0;
    benchmark::DoNotOptimize(RunExport(&status, [](uint32_t*) { return true; }));
    EndLibrarySession();
  }
}
BENCHMARK(BM_FirstExportCallOfASession);

void BM_FirstExportCallFloor_LockRefreshTwoGetsAndLogStart(benchmark::State& state) {
  TheMachine();
  NovraUpdaterPrefs& prefs = NovraUpdaterPrefs::Instance();
  for (auto _ : state) {
    std::string path;
    int level = 0;
    if (!prefs.LockAndRefresh()) state.SkipWithError("no lock");
    prefs.GetValue("NotificationLogFile", path, std::string());
    prefs.GetValue("LogLevel", level, -1);
    prefs.GetLockPolicy()->Unlock();
    UpdaterLog::Begin(path, level, WideString(), u"UPDATER", u"NOTIFIER");
    UpdaterLog::WriteText(1, "Application Version: ", "10.0.0.1");
    UpdaterLog::WriteValue(2, "cmdline option: -logFile", path);
    UpdaterLog::WriteNumber(2, "cmdline option: -logLevel", static_cast<uint32_t>(level));
    UpdaterLog::End();
  }
}
BENCHMARK(BM_FirstExportCallFloor_LockRefreshTwoGetsAndLogStart);

}  // namespace

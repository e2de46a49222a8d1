// The first export call of a session on a machine whose user preference file holds its 42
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
#include <vector>

#include "api/LibrarySession.h"
#include "log/UpdaterLog.h"
#include "platform/FileSystem.h"
#include "prefs/NovraUpdaterPrefs.h"

namespace {

// A machine of the benchmark's own: every folder the stand-in reads lies below one folder,
// whose preference file holds all 42 keys with the log settings already written.
class Machine {
 public:
  Machine() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tavrin-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    native_ = pattern;
    std::filesystem::create_directories(native_ + "/common");
    setenv("TAVRIN_LOCAL_APPDATA", (native_ + "/local").c_str(), 1);
    setenv("TAVRIN_TEMP", (native_ + "/tmp").c_str(), 1);
    setenv("TAVRIN_COMMON_FILES_X86", (native_ + "/common").c_str(), 1);
    setenv("TAVRIN_TASK_FOLDER", (native_ + "/tasks").c_str(), 1);
    NovraUpdaterPrefs& p = NovraUpdaterPrefs::Instance();
    const std::string data = GetParentFolder(p.GetPath());
    bool ok = p.AutoCheck.Set(true) && p.Automatic.Set(1) && p.AutoCheckType.Set(1) &&
              p.DownloadDir.Set(JoinPath(data, "Install")) && p.UserCache.Set(data) &&
              p.UserCacheTillKROUPdater.Set(data) && p.DisplayLang.Set("en_US") &&
              p.IsFirstRun.Set(false) && p.IsScheduledTaskAdded.Set(true) &&
              p.IsScheduledTaskNeeded.Set(false) && p.InBackground.Set(true) &&
              p.InTrayIcon.Set(true) && p.AutoCheckFreq.Set(1) &&
              p.UpdaterPrefSchedCheckFreq.Set(1) && p.SetLastDateCheck("2026-12-23T02:00:00") &&
              p.uninstallts.Set("1766455200") && p.UpdaterDailyScheduledTimeHH.Set(2) &&
              p.UpdaterDailyScheduledTimeMM.Set(0) && p.ShowNewProducts.Set(true) &&
              p.SilentCheck.Set(false) && p.ApplicationsEnabled.Set({{"QZU", true}}) &&
              p.NotificationMessage.Set({{"QZU", "An update is ready"}}) &&
              p.ChannelsInstalled.Set({{"QZU", true}}) && p.ChannelsEnabled.Set({{"QZU", true}}) &&
              p.DXRChannels.Set({{"QZU", false}}) && p.Launch.Set("QZU") &&
              p.ProxyServer.Set("proxy.example") && p.ProxyPort.Set("8080") &&
              p.ConnectionType.Set(1) && p.LogFile.Set(JoinPath(data, "krou.log")) &&
              p.logFileLib.Set(JoinPath(data, "krouuLib.log")) &&
              p.InstallerLogFile.Set(JoinPath(data, "kroui.log")) &&
              p.NotificationLogFile.Set(JoinPath(data, "kroun.log")) &&
              p.StartupLogFile.Set(JoinPath(data, "kroul.log")) &&
              p.SilentNotificationLogFile.Set(JoinPath(data, "krous.log")) && p.LogLevel.Set(2) &&
              p.OSVersion.Set("6.1.7601") && p.QZUVersion.Set("12.0") &&
              p.WebFeedOverriddenURL.Set("https://feed.example/x") && p.WebFeedEtag.Set("\"e\"") &&
              p.WebFeedSize.Set(1024ul) && p.WebFeedSeqNo.Set(7ul);
    if (!ok) std::abort();
  }
  ~Machine() {
    std::error_code ignored;
    std::filesystem::remove_all(native_, ignored);
  }

 private:
  std::string native_;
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

// The log around its rollover: the line that finds the log at its limit and rolls it over,
// and a session start that finds the log over the limit, each beside the copy of the log
// that the rollover makes, and beside that copy with the emptying of the log, measured in the
// same run. A line far from the limit is measured by
// LogTarget_bench. Before each timed step the log is grown to the limit and the dated copies
// of the step before are removed, outside the timing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "BenchMachine.h"
#include "api/LibrarySession.h"
#include "log/LogTarget.h"
#include "platform/FileSystem.h"
#include "prefs/NovraUpdaterPrefs.h"

namespace {

constexpr char16_t kMessage[] = u"Tavrin : Stepped into << TavrinGetLEIDList >> call.";

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The log at the size that the next size check rolls over, its dated copies gone. The log
// is filled with written bytes, as lines leave it, so that the copy reads what the page
// cache holds, as it would after a day of logging.
void GrowToTheLimit(const std::string& folder, const std::string& logName) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    if (entry.path().filename() != logName && entry.path().extension() == ".log") {
      std::filesystem::remove(entry.path(), ignored);
    }
  }
  const std::string path = folder + "/" + logName;
  static const std::string filler(1 << 20, 'x');
  std::ofstream log(path, std::ios::binary | std::ios::app);
  for (auto size = std::filesystem::file_size(path, ignored);
       !ignored && size < static_cast<std::uintmax_t>(hask::kRollOverBytes);
       size += filler.size()) {
    log.write(filler.data(), static_cast<std::streamsize>(filler.size()));
  }
  if (!log.flush()) std::abort();
}

std::string LibraryPath(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

class LogFolder {
 public:
  LogFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~LogFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

void WriteLine(hask::LogTargetDefault& target, uint64_t timeMs) {
  target.Write(hask::kLevelInfo, u"", u"UPDATER", u"NOTIFIER", u"", u"", u"", kMessage,
               /*args=*/nullptr, timeMs);
}

// The size check runs at most once an hour of log time: each step's first line, outside the
// timing, moves the log time two hours on, so that the timed line makes the check.
void BM_LogLineThatRollsOver(benchmark::State& state) {
  LogFolder folder;
  hask::LogTargetDefault target(u"UPDATER");
  if (!target.SetLogFile(u"bench.log", Utf8ToWide(LibraryPath(folder.Path())).c_str()) ||
      !target.Start()) {
    state.SkipWithError("the target did not start");
    return;
  }
  const int64_t base = NowSeconds();
  int64_t step = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++step;
    const uint64_t timeMs = static_cast<uint64_t>(base + 7200 * step) * 1000;
    WriteLine(target, timeMs);
    GrowToTheLimit(folder.Path(), "bench.log");
    state.ResumeTiming();
    WriteLine(target, timeMs);
  }
  target.Stop();
  std::error_code error;
  if (std::filesystem::file_size(folder.Path() + "/bench.log", error) >=
      static_cast<std::uintmax_t>(hask::kRollOverBytes)) {
    state.SkipWithError("the log did not roll over");
  }
}
BENCHMARK(BM_LogLineThatRollsOver)->Unit(benchmark::kMillisecond);

// The copy that a rollover makes, by the library's own copy, into a new dated file.
void BM_LogRollOverFloor_CopyOfTheLog(benchmark::State& state) {
  LogFolder folder;
  const std::string log = folder.Path() + "/bench.log";
  std::ofstream(log, std::ios::binary).put('\xFF').put('\xFE');
  const WideString source = Utf8ToWide(LibraryPath(log));
  const WideString copy = Utf8ToWide(LibraryPath(folder.Path() + "/bench copy.log"));
  for (auto _ : state) {
    state.PauseTiming();
    // Emptied as a rollover leaves it, then filled again.
    std::ofstream(log, std::ios::binary | std::ios::trunc).put('\xFF').put('\xFE');
    GrowToTheLimit(folder.Path(), "bench.log");
    state.ResumeTiming();
    benchmark::DoNotOptimize(hask::CopyFileContents(source, copy));
  }
}
BENCHMARK(BM_LogRollOverFloor_CopyOfTheLog)->Unit(benchmark::kMillisecond);

// The copy and the emptying that any rollover makes: the log's 10 MiB leave the page cache.
void BM_LogRollOverFloor_CopyAndEmpty(benchmark::State& state) {
  LogFolder folder;
  const std::string log = folder.Path() + "/bench.log";
  const WideString source = Utf8ToWide(LibraryPath(log));
  const WideString copy = Utf8ToWide(LibraryPath(folder.Path() + "/bench copy.log"));
  for (auto _ : state) {
    state.PauseTiming();
    GrowToTheLimit(folder.Path(), "bench.log");
    state.ResumeTiming();
    benchmark::DoNotOptimize(hask::CopyFileContents(source, copy));
    std::ofstream(log, std::ios::binary | std::ios::trunc).put('\xFF').put('\xFE');
  }
}
BENCHMARK(BM_LogRollOverFloor_CopyAndEmpty)->Unit(benchmark::kMillisecond);

// A machine whose user preference file names the log and level 2.
class Machine {
 public:
  Machine() {
    NovraUpdaterPrefs& prefs = NovraUpdaterPrefs::Instance();
    const std::string data = GetParentFolder(prefs.GetPath());
    if (!prefs.NotificationLogFile.Set(JoinPath(data, "kroun.log")) || !prefs.LogLevel.Set(2)) {
      std::abort();
    }
    logFolder_ = data;
    for (char& c : logFolder_) {
      if (c == '\\') c = '/';
    }
    // A first session makes the log.
    uint32_t status = 0;
    RunExport(&status, [](uint32_t*) { return true; });
    EndLibrarySession();
  }
  const std::string& LogFolder() const { return logFolder_; }

 private:
  BenchMachine folders_;
  std::string logFolder_;
};

Machine& TheMachine() {
  static Machine machine;
  return machine;
}

// The first export call of a session and its end, the log over the limit or far from it.
void SessionStart(benchmark::State& state, bool overTheLimit) {
  Machine& machine = TheMachine();
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(machine.LogFolder() + "/kroun.log", std::ios::binary | std::ios::trunc)
        .put('\xFF')
        .put('\xFE');
    if (overTheLimit) GrowToTheLimit(machine.LogFolder(), "kroun.log");
    state.ResumeTiming();
    uint32_t status = 0;
    benchmark::DoNotOptimize(RunExport(&status, [](uint32_t*) { return true; }));
    EndLibrarySession();
  }
}

void BM_SessionStartOverTheLimit(benchmark::State& state) { SessionStart(state, true); }
BENCHMARK(BM_SessionStartOverTheLimit)->Unit(benchmark::kMillisecond);

void BM_SessionStartFarFromTheLimit(benchmark::State& state) { SessionStart(state, false); }
BENCHMARK(BM_SessionStartFarFromTheLimit)->Unit(benchmark::kMillisecond);

}  // namespace

// One log line through the file target, beside the floor that any such writer pays: take
// the same named mutex, write the line with its end, release.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "BenchInTurns.h"
#include "log/LogTarget.h"
#include "platform/LogFile.h"
#include "platform/NamedMutex.h"

namespace {

constexpr char16_t kMessage[] = u"Tavrin : Stepped into << TavrinGetLEIDList >> call.";

// A fresh folder for the logs of one benchmark, removed afterwards.
class BenchFolder {
 public:
  BenchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    native_ = pattern;
    library_ = pattern;
    std::replace(library_.begin(), library_.end(), '/', '\\');
  }
  ~BenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(native_, ignored);
  }
  const std::string& Path() const { return library_; }

 private:
  std::string native_;
  std::string library_;
};

// One line of the benchmark's message through a started target.
class TargetLine {
 public:
  explicit TargetLine(const BenchFolder& folder) : target_(u"UPDATER") {
    started_ =
        target_.SetLogFile(u"bench.log", Utf8ToWide(folder.Path()).c_str()) && target_.Start();
  }
  ~TargetLine() { target_.Stop(); }
  bool Started() const { return started_; }
  void operator()() {
    target_.Write(hask::kLevelInfo, u"", u"UPDATER", u"NOTIFIER", u"", u"", u"", kMessage,
                  /*args=*/nullptr, /*time=*/0);
  }

 private:
  hask::LogTargetDefault target_;
  bool started_ = false;
};

// The cheapest way to put the same bytes into the file under the same mutex: the line and its
// end formatted once beforehand, one write a line at the position the last one left.
class LockOneWriteUnlock {
 public:
  explicit LockOneWriteUnlock(const BenchFolder& folder) {
    hask::LogTargetDefault formatter(u"UPDATER");
    formatter.FormatLine(0, hask::kLevelInfo, u"", u"UPDATER", u"NOTIFIER", u"", u"", u"", kMessage,
                         line_);
    line_.append(u"\r\n");
    ready_ = mutex_.Create("bench.log") &&
             file_.Open(folder.Path() + "\\floor.log", platform::FileAccess::Write,
                        platform::FileSharing::ReadWrite, platform::FileCreation::CreateNew);
  }
  bool Ready() const { return ready_; }
  void operator()() {
    if (mutex_.Wait(platform::kWaitForever) != platform::WaitResult::Acquired) return;
    file_.Write(line_.data(), line_.size() * sizeof(char16_t));
    mutex_.Release();
  }

 private:
  WideString line_;
  platform::NamedMutex mutex_;
  platform::LogFile file_;
  bool ready_ = false;
};

void BM_LineThroughTarget(benchmark::State& state) {
  BenchFolder folder;
  TargetLine line(folder);
  if (!line.Started()) {
    state.SkipWithError("the target did not start");
    return;
  }
  for (auto _ : state) line();
}
BENCHMARK(BM_LineThroughTarget);

void BM_FloorLockOneWriteUnlock(benchmark::State& state) {
  BenchFolder folder;
  LockOneWriteUnlock floor(folder);
  if (!floor.Ready()) {
    state.SkipWithError("no mutex or file");
    return;
  }
  for (auto _ : state) floor();
}
BENCHMARK(BM_FloorLockOneWriteUnlock);

// The two above in turns, for a ratio that the machine's moments move less.
void BM_LineThroughTarget_InTurnsWithFloor(benchmark::State& state) {
  BenchFolder folder;
  TargetLine line(folder);
  LockOneWriteUnlock floor(folder);
  if (!line.Started() || !floor.Ready()) {
    state.SkipWithError("the target did not start, or no mutex or file");
    return;
  }
  benchturns::TimeInTurns(state, /*batch=*/200, line, floor);
}
BENCHMARK(BM_LineThroughTarget_InTurnsWithFloor)->Iterations(500);

}  // namespace

// One log line through the file target, beside the floor that any such writer pays: take
// the same named mutex, write the line with its end, release.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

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

void BM_LineThroughTarget(benchmark::State& state) {
  BenchFolder folder;
  hask::LogTargetDefault target(u"UPDATER");
  if (!target.SetLogFile(u"bench.log", Utf8ToWide(folder.Path()).c_str()) || !target.Start()) {
    state.SkipWithError("the target did not start");
    return;
  }
  for (auto _ : state) {
    target.Write(hask::kLevelInfo, u"", u"UPDATER", u"NOTIFIER", u"", u"", u"", kMessage,
                 /*args=*/nullptr, /*time=*/0);
  }
  target.Stop();
}
BENCHMARK(BM_LineThroughTarget);

// The cheapest way to put the same bytes into the file under the same mutex: the line and its
// end formatted once beforehand, one write a line at the position the last one left.
void BM_FloorLockOneWriteUnlock(benchmark::State& state) {
  BenchFolder folder;
  hask::LogTargetDefault formatter(u"UPDATER");
  WideString line;
  formatter.FormatLine(0, hask::kLevelInfo, u"", u"UPDATER", u"NOTIFIER", u"", u"", u"", kMessage,
                       line);
  line.append(u"\r\n");

  platform::NamedMutex mutex;
  platform::LogFile file;
  if (!mutex.Create("bench.log") ||
      !file.Open(folder.Path() + "\\floor.log", platform::FileAccess::Write,
                 platform::FileSharing::ReadWrite, platform::FileCreation::CreateNew)) {
    state.SkipWithError("no mutex or file");
    return;
  }
  for (auto _ : state) {
    if (mutex.Wait(platform::kWaitForever) != platform::WaitResult::Acquired) continue;
    file.Write(line.data(), line.size() * sizeof(char16_t));
    mutex.Release();
  }
}
BENCHMARK(BM_FloorLockOneWriteUnlock);

}  // namespace

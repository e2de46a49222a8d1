// What a preference operation costs beside the least the OS work behind it can cost:
// each benchmark has a floor measured in the same run.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "platform/FileSystem.h"
#include "platform/NamedMutex.h"
#include "prefs/PrefItems.h"
#include "prefs/PrefsWriter.h"
#include "prefs/ResourceLocker.h"
#include "BenchInTurns.h"
#include "BenchPrefsFiles.h"

namespace {

using benchfiles::Document;
using benchfiles::Folder;
using benchfiles::ReadAll;
using benchfiles::WriteAll;

// A user preference file of 42 keys, as the library keeps it.
void FillUserPrefs(const std::string& path) {
  Document document(path);
  benchfiles::FillUserKeys(document);
}

// A private user preference file of 42 keys.
struct UserPrefsFile {
  UserPrefsFile() : path(folder.File("NovraUpdaterPrefs.dat")) { FillUserPrefs(path); }
  Folder folder;
  std::string path;
};

void BM_Get(benchmark::State& state) {
  UserPrefsFile file;
  benchfiles::GetPlainKey(state, file.path);
}
BENCHMARK(BM_Get);

void BM_GetFloor_LockAndStamp(benchmark::State& state) {
  UserPrefsFile file;
  benchfiles::LockAndStampFloor(state, file.path);
}
BENCHMARK(BM_GetFloor_LockAndStamp);

// The two above in turns, for a ratio that the machine's moments move less.
void BM_Get_InTurnsWithFloor(benchmark::State& state) {
  UserPrefsFile file;
  benchfiles::PlainKeyGet get(file.path);
  benchfiles::LockAndStamp floor(file.path);
  benchturns::TimeInTurns(state, /*batch=*/200, get, floor);
}
BENCHMARK(BM_Get_InTurnsWithFloor)->Iterations(500);

void BM_Set(benchmark::State& state) {
  UserPrefsFile file;
  const std::string& path = file.path;
  Document document(path);
  vex::BasicPref<int> item("Preference22", 0);
  item.SetOwner(&document.prefs);
  int value = 0;
  for (auto _ : state) item.Set(++value);
}
BENCHMARK(BM_Set);

void BM_SetFloor_WriteNewFileAndRename(benchmark::State& state) {
  UserPrefsFile file;
  const std::string& path = file.path;
  std::string bytes = ReadAll(path);
  std::string fresh = path + ".tmp";
  for (auto _ : state) {
    WriteAll(fresh, bytes);
    std::rename(fresh.c_str(), path.c_str());
  }
}
BENCHMARK(BM_SetFloor_WriteNewFileAndRename);

// One load of the file into a document's tree.
class TreeLoad {
 public:
  explicit TreeLoad(const std::string& path) : path_(path), prefs_("", "Preferences") {}
  void operator()() {
    prefs_.Load(path_);
    benchmark::DoNotOptimize(prefs_.GetRoot());
  }

 private:
  std::string path_;
  vex::PrefsWriter prefs_;
};

void BM_Load(benchmark::State& state) {
  UserPrefsFile file;
  TreeLoad load(file.path);
  for (auto _ : state) load();
}
BENCHMARK(BM_Load);

void BM_LoadFloor_ReadAndExpatPass(benchmark::State& state) {
  UserPrefsFile file;
  benchfiles::ReadAndExpatPassFloor(state, file.path);
}
BENCHMARK(BM_LoadFloor_ReadAndExpatPass);

void BM_Load_InTurnsWithFloor(benchmark::State& state) {
  UserPrefsFile file;
  TreeLoad load(file.path);
  auto floor = [&file] { benchfiles::ReadAndExpatPass(file.path); };
  benchturns::TimeInTurns(state, /*batch=*/20, load, floor);
}
BENCHMARK(BM_Load_InTurnsWithFloor)->Iterations(300);

// A map item read from a file that changed since the last hold: load plus copy.
void BM_MapLoad(benchmark::State& state) {
  Folder folder;
  std::string path = folder.File("NovraUpdaterPrefs.dat");
  std::map<std::string, std::string> entries;
  for (int64_t i = 0; i < state.range(0); ++i) {
    entries["key-" + std::to_string(i)] = "value-" + std::to_string(i * 7919);
  }
  {
    Document writer(path);
    vex::MapPref<std::string, std::string> map("Map");
    map.SetOwner(&writer.prefs);
    map.Set(entries);
  }
  for (auto _ : state) {
    Document reader(path);
    vex::MapPref<std::string, std::string> map("Map");
    map.SetOwner(&reader.prefs);
    std::map<std::string, std::string> out;
    map.Get(out);
    benchmark::DoNotOptimize(out.size());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MapLoad)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN);

}  // namespace

// How a preference operation grows with the file: the 42-key file with a map preference of
// 0 to 100,000 entries beside it, and files of 1 MB and 10 MB of other elements. Each
// operation has its floor on the same file in the same run: a lock hold with the stamp for a
// read, a new file and a rename of the same bytes for a save, the file's bytes through Expat
// for a load. Arguments: the kind of file (0 map entries, 1 bytes of other elements) and its
// size in that unit.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "platform/FileSystem.h"
#include "platform/NamedMutex.h"
#include "prefs/PrefItems.h"
#include "prefs/PrefsWriter.h"
#include "prefs/ResourceLocker.h"
#include "BenchPrefsFiles.h"

namespace {

using benchfiles::Document;
using benchfiles::ReadAll;
using benchfiles::WriteAll;

// The files of the run below one folder, removed at the end of the program.
benchfiles::Folder& TheFolder() {
  static benchfiles::Folder folder;
  return folder;
}

std::map<std::string, std::string> MapOf(int64_t entries) {
  std::map<std::string, std::string> map;
  for (int64_t i = 0; i < entries; ++i) {
    map["key-" + std::to_string(i)] = "value-" + std::to_string(i * 7919);
  }
  return map;
}

// The file of one kind and size, made once in the run: the 42 keys of a user preference file,
// then the map of that many entries, or elements of other programs up to that many bytes.
std::string FileFor(int64_t kind, int64_t size) {
  const std::string path =
      TheFolder().Path() + "/prefs-" + std::to_string(kind) + "-" + std::to_string(size) + ".dat";
  if (PathExists(path)) return path;
  {
    Document document(path);
    benchfiles::FillUserKeys(document);
    vex::MapPref<std::string, std::string> map("Map");
    map.SetOwner(&document.prefs);
    map.Set(MapOf(kind == 0 ? size : 1));
  }
  if (kind == 1) {
    // Other programs' elements, written into the file as they would have saved them.
    std::string bytes = ReadAll(path);
    const std::string end = "</Preferences>";
    std::string others;
    for (int64_t i = 0; static_cast<int64_t>(bytes.size() + others.size()) < size; ++i) {
      others += "<OtherProgram" + std::to_string(i) + ">C:\\Program Files\\Other\\value-" +
                std::to_string(i * 7919) + "</OtherProgram" + std::to_string(i) + ">\n";
    }
    bytes.insert(bytes.rfind(end), others);
    WriteAll(path, bytes);
  }
  return path;
}

std::string FileOf(const benchmark::State& state) {
  return FileFor(state.range(0), state.range(1));
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t entries : {0, 1000, 10000, 100000}) b->Args({0, entries});
  for (int64_t bytes : {1000000, 10000000}) b->Args({1, bytes});
}

void BM_SizeGet(benchmark::State& state) {
  const std::string path = FileOf(state);
  benchfiles::GetPlainKey(state, path);
  std::error_code error;
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path, error));
}
BENCHMARK(BM_SizeGet)->Apply(Sizes);

void BM_SizeGetFloor_LockAndStamp(benchmark::State& state) {
  benchfiles::LockAndStampFloor(state, FileOf(state));
}
BENCHMARK(BM_SizeGetFloor_LockAndStamp)->Apply(Sizes);

void BM_SizeSet(benchmark::State& state) {
  Document document(FileOf(state));
  vex::BasicPref<int> item("Preference22", 0);
  item.SetOwner(&document.prefs);
  int value = 0;
  for (auto _ : state) item.Set(++value);
}
BENCHMARK(BM_SizeSet)->Apply(Sizes)->Unit(benchmark::kMicrosecond);

// The map preference saved with one value changed: the whole map for the map files, a map
// of one entry in the files of other elements.
void BM_SizeMapSet(benchmark::State& state) {
  Document document(FileOf(state));
  vex::MapPref<std::string, std::string> map("Map");
  map.SetOwner(&document.prefs);
  std::map<std::string, std::string> entries = MapOf(state.range(0) == 0 ? state.range(1) : 1);
  int round = 0;
  for (auto _ : state) {
    entries["key-0"] = "value-" + std::to_string(++round);
    map.Set(entries);
  }
}
BENCHMARK(BM_SizeMapSet)->Apply(Sizes)->Unit(benchmark::kMicrosecond);

// The least any save of the file costs: its bytes written to a new file that replaces it.
void BM_SizeSetFloor_WriteNewFileAndRename(benchmark::State& state) {
  const std::string original = FileOf(state);
  const std::string path = original + ".floor";
  const std::string bytes = ReadAll(original);
  const std::string fresh = path + ".tmp";
  for (auto _ : state) {
    WriteAll(fresh, bytes);
    std::rename(fresh.c_str(), path.c_str());
  }
  std::remove(path.c_str());
}
BENCHMARK(BM_SizeSetFloor_WriteNewFileAndRename)->Apply(Sizes)->Unit(benchmark::kMicrosecond);

// Another process's save, as the library sees it: the file's last-write time moves.
void MoveStamp(const std::string& path, int round) {
  const timespec times[2] = {{1700000000 + round % 2, 0}, {1700000000 + round % 2, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void BM_SizeLoadAfterChange(benchmark::State& state) {
  const std::string path = FileOf(state);
  Document document(path);
  vex::BasicPref<int> item("Preference22", 0);
  item.SetOwner(&document.prefs);
  int value = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    MoveStamp(path, ++round);
    state.ResumeTiming();
    item.Get(value);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_SizeLoadAfterChange)->Apply(Sizes)->Unit(benchmark::kMicrosecond);

void BM_SizeLoadFloor_ReadAndExpatPass(benchmark::State& state) {
  benchfiles::ReadAndExpatPassFloor(state, FileOf(state));
}
BENCHMARK(BM_SizeLoadFloor_ReadAndExpatPass)->Apply(Sizes)->Unit(benchmark::kMicrosecond);

}  // namespace

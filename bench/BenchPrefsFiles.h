// The files of the preference benchmarks: a private folder, whole-file reads and writes, a
// document under its file's lock, as many keys as a user preference file declares, and the
// floors of a read and a load.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <expat.h>

#include "platform/FileSystem.h"
#include "platform/NamedMutex.h"
#include "prefs/NovraUpdaterPrefs.h"
#include "prefs/PrefItems.h"
#include "prefs/PrefsWriter.h"
#include "prefs/ResourceLocker.h"

namespace benchfiles {

// A private folder, removed with the object.
class Folder {
 public:
  Folder() {
    char pattern[] = "/tmp/tavrin-bench-XXXXXX";
    path_ = mkdtemp(pattern) ? pattern : "/tmp";
  }
  ~Folder() {
    std::string command = "rm -rf '" + path_ + "'";
    if (std::system(command.c_str()) != 0) std::perror("rm");
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadAll(const std::string& path) {
  std::string bytes;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
    std::fclose(file);
  }
  return bytes;
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// A preference document loaded from its file, under that file's cross-process lock.
struct Document {
  explicit Document(const std::string& path) : lock(path, 3000), prefs("", "Preferences") {
    prefs.Load(path);
    prefs.SetLockPolicy(&lock);
  }
  vex::ResourceLocker lock;
  vex::PrefsWriter prefs;
};

// As many keys as a user preference file declares, of its three kinds, set in the document.
inline void FillUserKeys(Document& document) {
  for (int i = 0; i < static_cast<int>(NovraUpdaterPrefs::kKeyCount); ++i) {
    std::string name = "Preference" + std::to_string(i);
    if (i % 3 == 0)
      document.prefs.SetValue(name, i % 2 == 0);
    else if (i % 3 == 1)
      document.prefs.SetValue(name, 100000 + i);
    else
      document.prefs.SetValue(
          name, std::string("C:\\Users\\someone\\AppData\\Local\\value-") + std::to_string(i));
  }
}

// One read of a plain key of the file, as a host's Get makes it.
class PlainKeyGet {
 public:
  explicit PlainKeyGet(const std::string& path) : document_(path), item_("Preference22", 0) {
    item_.SetOwner(&document_.prefs);
  }
  void operator()() {
    item_.Get(value_);
    benchmark::DoNotOptimize(value_);
  }

 private:
  Document document_;
  vex::BasicPref<int> item_;
  int value_ = 0;
};

// The floor of a read: a hold of a mutex of the file's kind, and the file's stamp read under it.
class LockAndStamp {
 public:
  explicit LockAndStamp(const std::string& path) : path_(path) {
    mutex_.Create(vex::LockNameForResource(path) + "-floor");
  }
  void operator()() {
    mutex_.Wait(3000);
    GetFileModifiedTime(path_, stamp_);
    mutex_.Release();
    benchmark::DoNotOptimize(stamp_);
  }

 private:
  std::string path_;
  platform::NamedMutex mutex_;
  int64_t stamp_ = 0;
};

inline void GetPlainKey(benchmark::State& state, const std::string& path) {
  PlainKeyGet get(path);
  for (auto _ : state) get();
}

inline void LockAndStampFloor(benchmark::State& state, const std::string& path) {
  LockAndStamp floor(path);
  for (auto _ : state) floor();
}

inline void XMLCALL NoStart(void*, const XML_Char*, const XML_Char**) {}
inline void XMLCALL NoEnd(void*, const XML_Char*) {}
inline void XMLCALL NoText(void*, const XML_Char*, int) {}

// The floor of a load: the file's bytes read and passed through Expat, building nothing.
inline void ReadAndExpatPass(const std::string& path) {
  std::string bytes = ReadAll(path);
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetElementHandler(parser, NoStart, NoEnd);
  XML_SetCharacterDataHandler(parser, NoText);
  int status = XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), /*isFinal=*/1);
  XML_ParserFree(parser);
  benchmark::DoNotOptimize(status);
}

inline void ReadAndExpatPassFloor(benchmark::State& state, const std::string& path) {
  for (auto _ : state) ReadAndExpatPass(path);
}

}  // namespace benchfiles

// A second process for the preference-storage tests.
//   tavrin_child_prefs lock-hold PATH MARKER     take the path's lock, create MARKER, wait to be killed
//   tavrin_child_prefs lock-hold-until PATH MARKER GO
//                                                take the path's lock, create MARKER; once GO
//                                                exists, release it and exit 0
//   tavrin_child_prefs lock-hold-for PATH MARKER MS
//                                                take the path's lock, create MARKER, release it
//                                                MS milliseconds later and exit 0
//   tavrin_child_prefs lock-try PATH             exit 0 if the lock was had within 100 ms, else 1
//   tavrin_child_prefs save-hold PATH VALUE MARKER
//                                                save Counter=VALUE, keep the hold, create MARKER, wait
//   tavrin_child_prefs count PATH CYCLES         CYCLES times: one hold, read Counter, write it + 1
//                                                (exit 3: a read failed, 4: a write failed)
//   tavrin_child_prefs save-loop PATH MARKER     save Counter+1 over and over until killed
//   tavrin_child_prefs set-counter PATH VALUE    save Counter=VALUE (exit 4: the write failed)
//   tavrin_child_prefs read PATH | write PATH    exit 0 if the file opens for reading / appending
//   tavrin_child_prefs open-hold PATH MARKER GO OUT
//                                                keep PATH open for reading, create MARKER; once GO
//                                                exists, copy what the open file now holds to OUT
//   tavrin_child_prefs deny-read-hold PATH MARKER GO
//                                                hold PATH open so that no other process may
//                                                read it, create MARKER; once GO exists, exit 0
//                                                (exit 2 where the OS has no share modes)
//   tavrin_child_prefs set PATH NAME TEXT         as another program of the updater: one hold,
//                                                NAME=TEXT saved (exit 3: the write failed)
//   tavrin_child_prefs instance-retry ROOT        the user preferences asked for with no usable
//                                                data folder (must throw "Unable to create file!"),
//                                                then again with ROOT\local (must succeed)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/FileSystem.h"
#include "prefs/NovraUpdaterPrefs.h"
#include "prefs/PrefItems.h"
#include "prefs/PrefsWriter.h"
#include "prefs/ResourceLocker.h"
#include "support/KnownFolders.h"
#include "support/TestSupport.h"

namespace {

constexpr uint32_t kTimeoutMs = 3000;

// Exit 0 when the first call throws the missing folder's error and the next one, with a
// usable folder, makes the object there.
int InstanceRetry(const std::string& root) {
  // A folder below a plain file can never be made.
  const std::string blocker = JoinPath(root, "blocker");
  testsupport::WriteFileBytes(blocker, "a file, not a folder");
  {
    testsupport::ScopedKnownFolder local(KnownFolder::LocalAppData, JoinPath(blocker, "local"));
    testsupport::ScopedKnownFolder temp(KnownFolder::Temp, JoinPath(blocker, "tmp"));
    try {
      NovraUpdaterPrefs::Instance();
      return 2;
    } catch (const std::runtime_error& error) {
      if (std::string(error.what()) != "Unable to create file!") return 3;
    }
  }
  testsupport::ScopedKnownFolder local(KnownFolder::LocalAppData, JoinPath(root, "local"));
  testsupport::ScopedKnownFolder temp(KnownFolder::Temp, JoinPath(root, "tmp"));
  NovraUpdaterPrefs& prefs = NovraUpdaterPrefs::Instance();
  if (&prefs != &NovraUpdaterPrefs::Instance()) return 4;
  std::string expected = JoinPath(root, "local");
  for (const char* component : {"Novra", "KROUpdater", "1.0", "NovraUpdaterPrefs.dat"}) {
    expected = JoinPath(expected, component);
  }
  return prefs.GetPath() == expected ? 0 : 5;
}

[[noreturn]] void WaitToBeKilled() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// The C runtime takes forward slashes on every platform.
std::FILE* OpenPlain(std::string path, const char* mode) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return std::fopen(path.c_str(), mode);
}

// The first load takes the lock too: on Windows a load without it holds the file open,
// denying writes, while other processes of the test save.
struct Document {
  explicit Document(const std::string& path) : lock(path, kTimeoutMs), prefs("", "Preferences") {
    prefs.SetLockPolicy(&lock);
    prefs.Load(path);
    counter.SetOwner(&prefs);
  }
  vex::ResourceLocker lock;
  vex::PrefsWriter prefs;
  vex::BasicPref<int> counter{"Counter", 0};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 64;
  std::string action = argv[1];
  std::string path = argv[2];
  if (action == "lock-hold" && argc == 4) {
    vex::ResourceLocker lock(path, kTimeoutMs);
    if (!lock.Lock()) return 2;
    testsupport::WriteFileBytes(argv[3], "held");
    WaitToBeKilled();
  }
  if (action == "lock-hold-until" && argc == 5) {
    vex::ResourceLocker lock(path, kTimeoutMs);
    if (!lock.Lock()) return 2;
    testsupport::WriteFileBytes(argv[3], "held");
    while (!PathExists(argv[4])) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return lock.Unlock() ? 0 : 3;
  }
  if (action == "lock-hold-for" && argc == 5) {
    vex::ResourceLocker lock(path, kTimeoutMs);
    if (!lock.Lock()) return 2;
    testsupport::WriteFileBytes(argv[3], "held");
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(argv[4])));
    return lock.Unlock() ? 0 : 3;
  }
  if (action == "lock-try") {
    vex::ResourceLocker lock(path, 100);
    if (!lock.Lock()) return 1;
    lock.Unlock();
    return 0;
  }
  if (action == "save-hold" && argc == 5) {
    Document document(path);
    if (!document.prefs.LockAndRefresh()) return 2;
    if (!document.counter.Set(std::stoi(argv[3]))) return 3;
    testsupport::WriteFileBytes(argv[4], "held");
    WaitToBeKilled();
  }
  if (action == "count" && argc == 4) {
    Document document(path);
    int cycles = std::stoi(argv[3]);
    for (int i = 0; i < cycles; ++i) {
      if (!document.prefs.LockAndRefresh()) return 2;
      int value = 0;
      int failure = !document.counter.Get(value) ? 3 : !document.counter.Set(value + 1) ? 4 : 0;
      document.prefs.GetLockPolicy()->Unlock();
      if (failure) return failure;
    }
    return 0;
  }
  if (action == "save-loop" && argc == 4) {
    Document document(path);
    testsupport::WriteFileBytes(argv[3], "running");
    for (;;) {
      // A lock abandoned by the writer killed before fails once; the next attempt has it.
      if (!document.prefs.LockAndRefresh()) continue;
      int value = 0;
      if (document.counter.Get(value)) document.counter.Set(value + 1);
      document.prefs.GetLockPolicy()->Unlock();
    }
  }
  if (action == "deny-read-hold" && argc == 5) {
    testsupport::ReadDenyingHold hold(path);
    if (!hold.Held()) return 2;
    testsupport::WriteFileBytes(argv[3], "held");
    while (!PathExists(argv[4])) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0;
  }
  if (action == "set" && argc == 5) {
    Document document(path);
    return document.prefs.SetValue(argv[3], std::string(argv[4])) ? 0 : 3;
  }
  if (action == "instance-retry") return InstanceRetry(path);
  if (action == "set-counter" && argc == 4) {
    Document document(path);
    return document.counter.Set(std::stoi(argv[3])) ? 0 : 4;
  }
  if (action == "read" || action == "write") {
    std::FILE* file = OpenPlain(path, action == "read" ? "rb" : "ab");
    if (file == nullptr) return 1;
    std::fclose(file);
    return 0;
  }
  if (action == "open-hold" && argc == 6) {
    std::FILE* file = OpenPlain(path, "rb");
    if (file == nullptr) return 2;
    testsupport::WriteFileBytes(argv[3], "open");
    while (!PathExists(argv[4])) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::string bytes;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
    std::fclose(file);
    testsupport::WriteFileBytes(argv[5], bytes);
    return 0;
  }
  return 64;
}

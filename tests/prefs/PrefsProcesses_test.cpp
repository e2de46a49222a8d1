// Preference files shared by real processes: serialised updates, writers killed mid-save,
// and a lock owner that dies holding the lock.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "prefs/PrefItems.h"
#include "prefs/PrefsTestSupport.h"
#include "prefs/PrefsWriter.h"

using prefstest::ChildProgram;
using prefstest::kDeclaration;

namespace {

// Reads the counter the way a fresh program would, without the lock: false when the file
// does not parse (the document then has no root).
bool ReadCounter(const std::string& path, int& value) {
  vex::PrefsWriter prefs("", "Preferences");
  prefs.Load(path);
  if (prefs.GetRoot() == nullptr || prefs.GetDocument()->GetChildren().size() != 1) return false;
  return prefs.GetValue("Counter", value, 0);
}

}  // namespace

TEST(PrefsProcesses, ConcurrentIncrementsUnderOneHoldEachLoseNothing) {
  testsupport::TempFolder temp;
  std::string path = temp.File("NovraUpdaterPrefs.dat");
  const int kProcesses = 8;
  const int kCycles = 250;
  std::vector<std::unique_ptr<testsupport::ChildProcess>> children;
  for (int i = 0; i < kProcesses; ++i) {
    children.emplace_back(
        new testsupport::ChildProcess(ChildProgram(), {"count", path, std::to_string(kCycles)}));
    ASSERT_TRUE(children.back()->Started());
  }
  for (auto& child : children) EXPECT_EQ(child->Wait(), 0);
  int value = 0;
  ASSERT_TRUE(ReadCounter(path, value));
  EXPECT_EQ(value, kProcesses * kCycles);
  EXPECT_EQ(testsupport::ReadFileBytes(path),
            std::string(kDeclaration) + "<Preferences>\n<Counter>" +
                std::to_string(kProcesses * kCycles) + "</Counter>\n</Preferences>\n");
}

TEST(PrefsProcesses, AWriterKilledMidSaveLeavesTheOldFileOrTheNewOne) {
  testsupport::TempFolder temp;
  std::string path = temp.File("NovraUpdaterPrefs.dat");
  std::string marker = temp.File("running");
  std::mt19937 random(20261223);
  std::uniform_int_distribution<int> delayUs(0, 15000);
  int last = 0;
  int leftBehind = 0;  // new files of killed saves, seen right after the kill
  for (int round = 0; round < 300; ++round) {
    RemoveFile(marker);
    // Wine now and then refuses to start a program right after killing its last instance.
    std::unique_ptr<testsupport::ChildProcess> writer;
    for (int attempt = 0; attempt < 5 && !(writer && writer->Started()); ++attempt) {
      if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      writer.reset(new testsupport::ChildProcess(ChildProgram(), {"save-loop", path, marker}));
    }
    ASSERT_TRUE(writer->Started());
    ASSERT_TRUE(prefstest::WaitForFile(marker));
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
    writer->Kill();
    writer->Wait();
    for (const std::string& name : testsupport::ListFolder(temp.Path())) {
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) ++leftBehind;
    }
    int value = -1;
    if (round == 0 && !PathExists(path)) continue;
    ASSERT_TRUE(ReadCounter(path, value)) << "round " << round << ":\n"
                                          << testsupport::ReadFileBytes(path);
    // Each writer goes on from what the last one saved.
    ASSERT_GE(value, last) << "round " << round;
    last = value;
  }
  EXPECT_GT(last, 0);
  // The next save removes what the killed ones left beside the file, and leaves nothing.
  EXPECT_EQ(prefstest::RunChild({"set-counter", path, "7"}), 0);
  EXPECT_EQ(testsupport::ListFolder(temp.Path()),
            (std::vector<std::string>{"NovraUpdaterPrefs.dat", "running"}));
  std::printf("%d of 300 kills left a save's new file behind\n", leftBehind);
}

TEST(PrefsProcesses, ALockOwnerThatDiesLeavesTheNextLockFailingOnceAndItsSaveInPlace) {
  testsupport::TempFolder temp;
  std::string path = temp.File("NovraUpdaterPrefs.dat");
  std::string marker = temp.File("held");
  vex::ResourceLocker lock(path, 3000);
  vex::PrefsWriter prefs("", "Preferences");
  prefs.Load(path);
  prefs.SetLockPolicy(&lock);
  testsupport::ChildProcess owner(ChildProgram(), {"save-hold", path, "77", marker});
  ASSERT_TRUE(owner.Started());
  ASSERT_TRUE(prefstest::WaitForFile(marker));
  owner.Kill();
  owner.Wait();
  EXPECT_FALSE(prefs.LockAndRefresh());
  EXPECT_FALSE(lock.IsLocked());
  ASSERT_TRUE(prefs.LockAndRefresh());
  int value = 0;
  EXPECT_TRUE(prefs.GetValue("Counter", value, 0));
  EXPECT_EQ(value, 77);
  EXPECT_TRUE(lock.Unlock());
  EXPECT_FALSE(lock.IsLocked());
}

/*
 * Checks a per-path lock that excludes other threads and other processes. Its name is computed
 * from the exact bytes of the path, so the first test compares names with fixed digests. The
 * others take the lock in this process and probe it through a child run with "lock-try", which
 * exits with 1 while the lock is held elsewhere and 0 when it could be taken. Holds are counted
 * and belong to one thread, so each successful Lock needs its own Unlock from that thread.
 */
#include "prefs/ResourceLocker.h"

#include <gtest/gtest.h>

#include <cctype>
#include <thread>

#include "prefs/PrefsTestSupport.h"

using prefstest::RunChild;

TEST(LockNameForResource, IsBase64OfTheMd5OfThePathBytes) {
  // Computed apart from the library: printf '%s' PATH | md5sum, the digest through base64.
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"C:\\Users\\Test User\\AppData\\Local\\Novra\\KROUpdater\\1.0\\NovraUpdaterPrefs.dat",
       "VQfN1hmb8SPoaMCnSXcbfg=="},
      {"c:\\users\\test user\\appdata\\local\\novra\\kroupdater\\1.0\\novraupdaterprefs.dat",
       "2xnRgXYMpvJM1su9uDsEUQ=="},
      {"C:\\Users\\Zo\xc3\xab\\AppData\\Local\\Novra\\KROUpdater\\1.0\\NovraUpdaterPrefs.dat",
       "CSDLDhf0nGdxFZhxivfxnw=="},
  };
  for (const Case& c : cases) {
    std::string name = vex::LockNameForResource(c.path);
    EXPECT_EQ(name, c.name) << c.path;
    // An MD5 digest has 16 bytes; base64 turns them into six groups of four characters, 6 * 4 =
    // 24, the last group padded with "==".
    EXPECT_EQ(name.size(), 24u);
  }
}

class ResourceLockerTest : public ::testing::Test {
 protected:
  testsupport::TempFolder temp;
  // Must stay declared after temp: members are initialised in declaration order, and this one
  // calls temp.
  std::string path = temp.File("NovraUpdaterPrefs.dat");
};

TEST_F(ResourceLockerTest, TwoHoldsNeedTwoReleasesBeforeAnotherProcessGetsIt) {
  vex::ResourceLocker lock(path, 3000);
  ASSERT_TRUE(lock.Lock());
  ASSERT_TRUE(lock.Lock());
  EXPECT_TRUE(lock.IsLocked());
  EXPECT_EQ(RunChild({"lock-try", path}), 1);
  EXPECT_TRUE(lock.Unlock());
  EXPECT_TRUE(lock.IsLocked());
  EXPECT_EQ(RunChild({"lock-try", path}), 1);
  EXPECT_TRUE(lock.Unlock());
  EXPECT_FALSE(lock.IsLocked());
  EXPECT_EQ(RunChild({"lock-try", path}), 0);
}

TEST_F(ResourceLockerTest, AnotherCaseOfThePathIsAnotherLock) {
  vex::ResourceLocker lock(path, 3000);
  ASSERT_TRUE(lock.Lock());
  std::string upper = path;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char above 0x7F may have.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_NE(upper, path);
  EXPECT_EQ(RunChild({"lock-try", upper}), 0);
  EXPECT_TRUE(lock.Unlock());
}

TEST_F(ResourceLockerTest, IsLockedOnlyForTheHoldingThread) {
  vex::ResourceLocker lock(path, 3000);
  ASSERT_TRUE(lock.Lock());
  // The flags start as true, so the checks for false pass only if the thread really stored its
  // results.
  bool lockedThere = true;
  bool unlockedThere = true;
  bool lockedThereLater = true;
  std::thread other([&] {
    lockedThere = lock.IsLocked();
    unlockedThere = lock.Unlock();
  });
  other.join();
  EXPECT_FALSE(lockedThere);
  EXPECT_FALSE(unlockedThere);
  EXPECT_TRUE(lock.IsLocked());
  EXPECT_TRUE(lock.Unlock());
  std::thread after([&] { lockedThereLater = lock.IsLocked(); });
  after.join();
  EXPECT_FALSE(lockedThereLater);
}

TEST_F(ResourceLockerTest, AnotherThreadWaitsForTheTimeOutAndFails) {
  vex::ResourceLocker lock(path, 100);
  ASSERT_TRUE(lock.Lock());
  bool gotIt = true;
  std::thread other([&] { gotIt = lock.Lock(); });
  // Joining before Unlock keeps the lock held for the whole wait, so the other thread can only
  // time out.
  other.join();
  EXPECT_FALSE(gotIt);
  EXPECT_TRUE(lock.Unlock());
  // The failed Lock added no hold: the single Unlock above already used up the only one.
  EXPECT_FALSE(lock.Unlock());
}

TEST_F(ResourceLockerTest, UnlockWithoutAHoldFailsAndChangesNothing) {
  vex::ResourceLocker lock(path, 3000);
  EXPECT_FALSE(lock.Unlock());
  EXPECT_FALSE(lock.IsLocked());
  // A failed Unlock must not have counted a hold away: one Lock still needs one Unlock.
  ASSERT_TRUE(lock.Lock());
  EXPECT_TRUE(lock.IsLocked());
  EXPECT_TRUE(lock.Unlock());
  EXPECT_FALSE(lock.IsLocked());
}

TEST_F(ResourceLockerTest, DestructionReleasesAHoldOfTheCallingThread) {
  {
    vex::ResourceLocker lock(path, 3000);
    ASSERT_TRUE(lock.Lock());
    EXPECT_EQ(RunChild({"lock-try", path}), 1);
  }
  EXPECT_EQ(RunChild({"lock-try", path}), 0);
}

TEST_F(ResourceLockerTest, AKilledHolderFailsTheNextLockOnceThenLeavesItFree) {
  std::string marker = temp.File("held");
  testsupport::ChildProcess holder(prefstest::ChildProgram(), {"lock-hold", path, marker});
  ASSERT_TRUE(holder.Started());
  // The marker file shows that the child has reached its hold; killing it earlier could leave no
  // abandoned lock to find.
  ASSERT_TRUE(prefstest::WaitForFile(marker));
  vex::ResourceLocker lock(path, 3000);
  holder.Kill();
  holder.Wait();
  EXPECT_FALSE(lock.Lock());  // abandoned by its dead owner
  EXPECT_FALSE(lock.IsLocked());
  EXPECT_FALSE(lock.Unlock());  // nothing stayed owned
  EXPECT_EQ(RunChild({"lock-try", path}), 0);
  EXPECT_TRUE(lock.Lock());
  EXPECT_TRUE(lock.Unlock());
}

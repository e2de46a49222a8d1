#include "platform/NamedMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/FileSystem.h"
#include "support/TestSupport.h"

namespace {

std::string UniqueName(const char* what) {
  return std::string("tavrin-test-") + what + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

int TryInChild(const std::string& name) {
  testsupport::ChildProcess child(testsupport::ProgramPath("tavrin_child_mutex"), {name, "try"});
  EXPECT_TRUE(child.Started());
  return child.Wait();
}

}  // namespace

TEST(NamedMutex, IsRecursivePerThreadAndSharedAcrossProcesses) {
  std::string name = UniqueName("recursive");
  platform::NamedMutex mutex;
  ASSERT_TRUE(mutex.Create(name));
  ASSERT_EQ(mutex.Wait(0), platform::WaitResult::Acquired);
  ASSERT_EQ(mutex.Wait(0), platform::WaitResult::Acquired);
  EXPECT_EQ(TryInChild(name), 1);
  EXPECT_TRUE(mutex.Release());
  EXPECT_EQ(TryInChild(name), 1);
  EXPECT_TRUE(mutex.Release());
  EXPECT_EQ(TryInChild(name), 0);
  EXPECT_FALSE(mutex.Release());
}

TEST(NamedMutex, OtherThreadsWaitAndCannotRelease) {
  platform::NamedMutex mutex;
  ASSERT_TRUE(mutex.CreateUnnamed());
  ASSERT_EQ(mutex.Wait(platform::kWaitForever), platform::WaitResult::Acquired);
  platform::WaitResult seen = platform::WaitResult::Failed;
  bool released = true;
  std::thread other([&] {
    released = mutex.Release();
    seen = mutex.Wait(50);
  });
  other.join();
  EXPECT_FALSE(released);
  EXPECT_EQ(seen, platform::WaitResult::TimedOut);
  EXPECT_TRUE(mutex.Release());
}

TEST(NamedMutex, ATimedWaitLastsItsTimeOutWhateverTheWallClockSays) {
  platform::NamedMutex mutex;
  ASSERT_TRUE(mutex.Create(UniqueName("wall-clock")));
  ASSERT_EQ(mutex.Wait(0), platform::WaitResult::Acquired);
  // Eight days behind: a deadline taken from the wall clock would have passed at once.
  if (!testsupport::ShiftWallClock(-8 * 24 * 3600)) {
    GTEST_SKIP() << "the wall clock cannot be moved for this program here";
  }
  platform::WaitResult seen = platform::WaitResult::Failed;
  int64_t waitedMs = -1;
  std::thread other([&] {
    auto start = std::chrono::steady_clock::now();
    seen = mutex.Wait(300);
    waitedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start).count();
  });
  other.join();
  testsupport::ShiftWallClock(0);
  EXPECT_EQ(seen, platform::WaitResult::TimedOut);
  EXPECT_GE(waitedMs, 300);
  EXPECT_LT(waitedMs, 10000);
  EXPECT_TRUE(mutex.Release());
}

TEST(NamedMutex, AKilledOwnerLeavesItAbandonedOnceThenFree) {
  testsupport::TempFolder temp;
  std::string name = UniqueName("abandoned");
  std::string marker = temp.File("held");
  testsupport::ChildProcess holder(testsupport::ProgramPath("tavrin_child_mutex"),
                                   {name, "hold", marker});
  ASSERT_TRUE(holder.Started());
  for (int i = 0; i < 2000 && !PathExists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(PathExists(marker));
  platform::NamedMutex mutex;
  ASSERT_TRUE(mutex.Create(name));
  EXPECT_EQ(mutex.Wait(0), platform::WaitResult::TimedOut);
  holder.Kill();
  holder.Wait();
  EXPECT_EQ(mutex.Wait(5000), platform::WaitResult::Abandoned);
  // The abandoned wait left nothing owned: this thread cannot release, another process can take it.
  EXPECT_FALSE(mutex.Release());
  EXPECT_EQ(TryInChild(name), 0);
  EXPECT_EQ(mutex.Wait(0), platform::WaitResult::Acquired);
  EXPECT_TRUE(mutex.Release());
}

TEST(NamedMutex, InvalidObjectFailsEveryOperation) {
  platform::NamedMutex mutex;
  EXPECT_FALSE(mutex.IsValid());
  EXPECT_EQ(mutex.Wait(0), platform::WaitResult::Failed);
  EXPECT_FALSE(mutex.Release());
  platform::NamedMutex moved(std::move(mutex));
  EXPECT_FALSE(moved.IsValid());
}

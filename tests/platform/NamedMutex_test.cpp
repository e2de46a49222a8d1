#include "platform/NamedMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/FileSystem.h"
#include "support/TestSupport.h"

namespace platform {

void PrintTo(WaitResult result, std::ostream* out) {
  static const char* const kNames[] = {"Acquired", "Abandoned", "TimedOut", "Failed"};
  *out << kNames[static_cast<int>(result)];
}

}  // namespace platform

namespace {

std::string UniqueName(const char* what) {
  return std::string("tavrin-test-") + what + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

// Exit codes of the child's waits.
constexpr int kChildAcquired = 0;
constexpr int kChildTimedOut = 1;
constexpr int kChildAbandoned = 3;

int TryInChild(const std::string& name) {
  testsupport::ChildProcess child(testsupport::ProgramPath("tavrin_child_mutex"), {name, "try"});
  EXPECT_TRUE(child.Started());
  return child.Wait();
}

// A child that waits for the mutex without a time-out; it gives up after a minute (code 4).
int WaitForeverInChild(const std::string& name) {
  testsupport::ChildProcess child(testsupport::ProgramPath("tavrin_child_mutex"), {name, "wait"});
  EXPECT_TRUE(child.Started());
  return child.Wait();
}

// Waits until the child says it is where it is to be killed.
bool StartChildUntilMarked(testsupport::ChildProcess& child, const std::string& marker) {
  if (!child.Started()) return false;
  for (int i = 0; i < 2000 && !PathExists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return PathExists(marker);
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

// A process killed at the worst moments for the mutex leaves it to the next process: to a
// timed wait within its time-out, and to a wait without one. Whoever takes it first after a
// holder died learns that once; the next finds it free.
TEST(NamedMutex, AProcessKilledAtAnyMomentLeavesItToTheNextProcess) {
  enum class Next { Abandoned, Acquired, Either };
  struct Case {
    const char* mode;
    Next next;  // what the next wait finds
    bool nextWaitsForever;
    bool reopened;  // a third process opened the mutex between the kill and the next wait
  };
  const Case cases[] = {
      {"opened", Next::Acquired, true, false},
      {"hold", Next::Abandoned, true, false},
      {"hold", Next::Abandoned, false, true},
      {"hold", Next::Abandoned, true, true},
      {"hold-closed", Next::Abandoned, false, false},
      {"hold-closed", Next::Abandoned, true, false},
      {"hold-opening", Next::Abandoned, false, false},
      {"hold-opening", Next::Abandoned, true, false},
      // Killed wherever its threads were: opening, mapping, taking, releasing or closing.
      {"churn", Next::Either, false, false},
      {"churn", Next::Either, true, false},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < (c.next == Next::Either ? 5 : 1); ++round) {
      SCOPED_TRACE(std::string(c.mode) + (c.nextWaitsForever ? ", waiting forever" : ", timed") +
                   (c.reopened ? ", reopened" : "") + ", round " + std::to_string(round));
      testsupport::TempFolder temp;
      std::string name = UniqueName(c.mode);
      std::string marker = temp.File("marked");
      platform::NamedMutex mutex;
      ASSERT_TRUE(mutex.Create(name));
      testsupport::ChildProcess child(testsupport::ProgramPath("tavrin_child_mutex"),
                                      {name, c.mode, marker});
      ASSERT_TRUE(StartChildUntilMarked(child, marker));
      if (c.next == Next::Abandoned) EXPECT_EQ(mutex.Wait(0), platform::WaitResult::TimedOut);
      child.Kill();
      child.Wait();
      std::optional<testsupport::ChildProcess> third;
      if (c.reopened) {
        std::string opened = temp.File("reopened");
        third.emplace(testsupport::ProgramPath("tavrin_child_mutex"),
                      std::vector<std::string>{name, "opened", opened});
        ASSERT_TRUE(StartChildUntilMarked(*third, opened));
      }
      platform::WaitResult result;
      if (c.nextWaitsForever) {
        int code = WaitForeverInChild(name);
        ASSERT_TRUE(code == kChildAcquired || code == kChildAbandoned) << code;
        result = code == kChildAcquired ? platform::WaitResult::Acquired
                                        : platform::WaitResult::Abandoned;
      } else {
        result = mutex.Wait(5000);
        if (result == platform::WaitResult::Acquired) EXPECT_TRUE(mutex.Release());
      }
      if (c.next == Next::Either) {
        EXPECT_TRUE(result == platform::WaitResult::Acquired ||
                    result == platform::WaitResult::Abandoned)
            << testing::PrintToString(result);
      } else {
        EXPECT_EQ(result, c.next == Next::Acquired ? platform::WaitResult::Acquired
                                                   : platform::WaitResult::Abandoned);
      }
      EXPECT_EQ(mutex.Wait(0), platform::WaitResult::Acquired);
      EXPECT_TRUE(mutex.Release());
      EXPECT_EQ(TryInChild(name), kChildAcquired);
    }
  }
}

// Threads of several processes add to one number under the mutex: none loses another's count.
TEST(NamedMutex, ThreadsOfSeveralProcessesOwnItOneAtATime) {
  constexpr int kProcesses = 3;
  constexpr int kThreadsEach = 4;  // as the child starts them
  constexpr int kRounds = 50;
  testsupport::TempFolder temp;
  std::string name = UniqueName("count");
  std::string file = temp.File("count");
  testsupport::WriteFileBytes(file, "0");
  std::vector<std::unique_ptr<testsupport::ChildProcess>> children;
  for (int i = 0; i < kProcesses; ++i) {
    children.push_back(std::make_unique<testsupport::ChildProcess>(
        testsupport::ProgramPath("tavrin_child_mutex"),
        std::vector<std::string>{name, "count", file, std::to_string(kRounds)}));
    ASSERT_TRUE(children.back()->Started());
  }
  for (auto& child : children) EXPECT_EQ(child->Wait(), 0);
  EXPECT_EQ(testsupport::ReadFileBytes(file), std::to_string(kProcesses * kThreadsEach * kRounds));
}

TEST(NamedMutex, AThreadThatEndsOwningItLeavesItAbandonedOnce) {
  for (bool named : {true, false}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    platform::NamedMutex mutex;
    ASSERT_TRUE(named ? mutex.Create(UniqueName("thread-end")) : mutex.CreateUnnamed());
    platform::WaitResult taken = platform::WaitResult::Failed;
    std::thread([&] { taken = mutex.Wait(0); }).join();
    ASSERT_EQ(taken, platform::WaitResult::Acquired);
    EXPECT_EQ(mutex.Wait(1000), platform::WaitResult::Abandoned);
    EXPECT_FALSE(mutex.Release());
    EXPECT_EQ(mutex.Wait(0), platform::WaitResult::Acquired);
    EXPECT_TRUE(mutex.Release());
  }
}

// Every object of one name in a process is the same mutex: a thread takes it again through
// another object, and another thread waits whichever object it uses.
TEST(NamedMutex, ThreadsOfOneProcessTakeItInTurnWhateverObjectTheyUse) {
  std::string name = UniqueName("objects");
  platform::NamedMutex first;
  platform::NamedMutex second;
  ASSERT_TRUE(first.Create(name));
  ASSERT_TRUE(second.Create(name));
  ASSERT_EQ(first.Wait(0), platform::WaitResult::Acquired);
  ASSERT_EQ(second.Wait(0), platform::WaitResult::Acquired);
  std::vector<platform::WaitResult> seen;
  std::thread other([&] {
    seen.push_back(first.Wait(0));
    seen.push_back(second.Wait(50));
  });
  other.join();
  EXPECT_EQ(seen, (std::vector<platform::WaitResult>{platform::WaitResult::TimedOut,
                                                      platform::WaitResult::TimedOut}));
  EXPECT_TRUE(first.Release());
  EXPECT_EQ(TryInChild(name), kChildTimedOut);
  // Released through the other object; then a waiting thread gets it.
  std::thread waiter([&] {
    seen.push_back(second.Wait(platform::kWaitForever));
    if (seen.back() == platform::WaitResult::Acquired) second.Release();
  });
  EXPECT_TRUE(second.Release());
  waiter.join();
  EXPECT_EQ(seen.back(), platform::WaitResult::Acquired);
  EXPECT_EQ(TryInChild(name), kChildAcquired);
}

#ifndef _WIN32
// Lock words as a host that died with its memory corrupted leaves them: a dead owner's id and
// the waiters bit, without any mark of its death. They hold no later host: its waits return.
namespace {

// The id of a process that has ended.
pid_t DeadProcessId() {
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  return dead > 0 && waitpid(dead, nullptr, 0) == dead ? dead : -1;
}

// Maps the shared-memory object of this name, made to SIZE bytes if it is new.
void* MapObject(const std::string& shmName, size_t size) {
  int fd = shm_open(shmName.c_str(), O_RDWR | O_CREAT, 0600);
  if (fd < 0) return nullptr;
  struct stat info;
  bool sized = fstat(fd, &info) == 0 &&
               (info.st_size >= static_cast<off_t>(size) || ftruncate(fd, size) == 0);
  void* memory = sized ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                       : MAP_FAILED;
  close(fd);
  return memory == MAP_FAILED ? nullptr : memory;
}

}  // namespace

// The object of the field, of the robust pthread mutex that the stand-in used to be: every
// host after it waited forever. Such an object may still lie in a user's shared memory; the
// mutex of the same name no longer reads it, so it blocks no one.
TEST(LeftLockedByADeadHost, AStuckObjectOfTheOlderLayoutBlocksNoOne) {
  std::string name = UniqueName("forged-robust");
  pid_t dead = DeadProcessId();
  ASSERT_GT(dead, 0);
  struct LeftBehind {
    uint32_t state;
    uint32_t openCount;
    pthread_mutex_t mutex;
  };
  std::string shmName = "/tavrin-" + std::to_string(getuid()) + "-" + name;
  auto* left = static_cast<LeftBehind*>(MapObject(shmName, sizeof(LeftBehind)));
  ASSERT_NE(left, nullptr);
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  ASSERT_EQ(pthread_mutex_init(&left->mutex, &attributes), 0);
  pthread_mutexattr_destroy(&attributes);
  left->state = 0x54415652;  // made and ready
  left->openCount = 1;
  left->mutex.__data.__lock = static_cast<int>(static_cast<uint32_t>(dead) | FUTEX_WAITERS);
  left->mutex.__data.__owner = dead;
  left->mutex.__data.__count = 1;
  munmap(left, sizeof(LeftBehind));

  EXPECT_EQ(WaitForeverInChild(name), kChildAcquired);
  platform::NamedMutex mutex;
  ASSERT_TRUE(mutex.Create(name));
  EXPECT_EQ(mutex.Wait(1000), platform::WaitResult::Acquired);
  EXPECT_TRUE(mutex.Release());
  mutex.Close();
  shm_unlink(shmName.c_str());
}

// The lock word of the stand-in naming a process that is gone (slot 5, which no process
// has), with the waiters bit, while another host has the mutex open.
TEST(LeftLockedByADeadHost, ALockWordNamingAProcessThatIsGone) {
  std::string name = UniqueName("forged-word");
  platform::NamedMutex mutex;
  ASSERT_TRUE(mutex.Create(name));
  std::string shmName = "/tavrin-lock-" + std::to_string(getuid()) + "-" + name;
  auto* word = static_cast<std::atomic<uint32_t>*>(MapObject(shmName, sizeof(uint32_t)));
  ASSERT_NE(word, nullptr);
  word->store(5 | FUTEX_WAITERS);
  munmap(word, sizeof(uint32_t));

  EXPECT_EQ(WaitForeverInChild(name), kChildAbandoned);
  EXPECT_EQ(mutex.Wait(0), platform::WaitResult::Acquired);
  EXPECT_TRUE(mutex.Release());
}
#endif

TEST(NamedMutex, InvalidObjectFailsEveryOperation) {
  platform::NamedMutex mutex;
  EXPECT_FALSE(mutex.IsValid());
  EXPECT_EQ(mutex.Wait(0), platform::WaitResult::Failed);
  EXPECT_FALSE(mutex.Release());
  platform::NamedMutex moved(std::move(mutex));
  EXPECT_FALSE(moved.IsValid());
}

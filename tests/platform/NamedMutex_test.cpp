#include "platform/NamedMutex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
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

// Waits for a file that a child creates when it has come to a step.
bool AwaitFile(const std::string& path) {
  for (int i = 0; i < 10000 && !PathExists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return PathExists(path);
}

// Waits until the child says it is where it is to be killed.
bool StartChildUntilMarked(testsupport::ChildProcess& child, const std::string& marker) {
  return child.Started() && AwaitFile(marker);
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

// A release wakes the waiter of another process: with the stand-in's waiters looking at a
// live owner only every ten minutes, the release alone can hand the mutex over within seconds.
TEST(NamedMutex, AReleaseHandsItAtOnceToAWaiterOfAnotherProcess) {
  struct SlowOwnerChecks {
    SlowOwnerChecks() : set(testsupport::SlowNamedMutexOwnerChecks(10 * 60 * 1000)) {}
    ~SlowOwnerChecks() { testsupport::SlowNamedMutexOwnerChecks(0); }
    bool set;
  } slow;
  const std::string name = UniqueName("handover");
  testsupport::TempFolder steps;
  testsupport::ChildProcess holder(testsupport::ProgramPath("tavrin_child_mutex"),
                                   {name, "hold-release", steps.Path()});
  ASSERT_TRUE(StartChildUntilMarked(holder, steps.File("held")));
  platform::NamedMutex mutex;
  ASSERT_TRUE(mutex.Create(name));
  std::atomic<uint64_t> waiterThread{0};
  auto waited = std::async(std::launch::async, [&] {
    waiterThread = testsupport::CurrentThreadTag();
    platform::WaitResult result = mutex.Wait(30000);
    if (result == platform::WaitResult::Acquired) mutex.Release();
    return result;
  });
  while (waiterThread.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The owner releases once the waiter sleeps, where that can be seen; a Windows wait is the
  // kernel's alone.
  const bool asleep =
      testsupport::AwaitThreadAsleepInKernelWait(waiterThread.load(), std::chrono::seconds(10));
  if (slow.set) EXPECT_TRUE(asleep);
  testsupport::WriteFileBytes(steps.File("release"), "release");
  // Far below both the wait's time-out and the owner checks: a waiter that only its own next
  // look would wake comes nowhere near it.
  EXPECT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(waited.get(), platform::WaitResult::Acquired);
  EXPECT_EQ(holder.Wait(), 0);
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
                   std::chrono::steady_clock::now() - start)
                   .count();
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
  void* memory =
      sized ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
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

namespace {

// The stand-in's mutex seen from outside, as the kernel keeps it: the lock word, naming the
// slot of the process that owns the mutex, and the byte of each slot that a process holds.
class StandInMutexView {
 public:
  explicit StandInMutexView(const std::string& name) {
    std::string shmName = "/tavrin-lock-" + std::to_string(getuid()) + "-" + name;
    fd_ = shm_open(shmName.c_str(), O_RDWR, 0600);
    void* memory =
        fd_ < 0 ? MAP_FAILED : mmap(nullptr, sizeof(uint32_t), PROT_READ, MAP_SHARED, fd_, 0);
    if (memory != MAP_FAILED) word_ = static_cast<std::atomic<uint32_t>*>(memory);
  }
  ~StandInMutexView() {
    if (word_ != nullptr) munmap(word_, sizeof(uint32_t));
    if (fd_ >= 0) close(fd_);
  }
  StandInMutexView(const StandInMutexView&) = delete;
  StandInMutexView& operator=(const StandInMutexView&) = delete;

  bool IsOpen() const { return word_ != nullptr; }
  // The slot of the owner, 0 when the mutex is free.
  uint32_t OwnerSlot() const { return word_->load() & ~static_cast<uint32_t>(FUTEX_WAITERS); }
  // The slots that processes which have the mutex open hold.
  std::set<uint32_t> TakenSlots() const {
    std::set<uint32_t> taken;
    for (uint32_t slot = 1; slot < 256; ++slot) {
      struct flock range = {};
      range.l_type = F_WRLCK;
      range.l_whence = SEEK_SET;
      range.l_start = static_cast<off_t>(sizeof(uint32_t) + slot);
      range.l_len = 1;
      if (fcntl(fd_, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK) taken.insert(slot);
    }
    return taken;
  }
  // The kernel drops a dead process's locks as it tears the process down, which may end
  // after the process has been waited for (tens of milliseconds under ThreadSanitizer).
  bool AwaitSlotFree(uint32_t slot) const {
    for (int i = 0; i < 10000 && TakenSlots().count(slot) != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return TakenSlots().count(slot) == 0;
  }

 private:
  int fd_ = -1;
  std::atomic<uint32_t>* word_ = nullptr;
};

}  // namespace

// A waiter that found the owner dead is held up before its claim. Meanwhile another waiter
// claims the abandonment, and a new process takes the dead owner's slot and then the mutex,
// in either order. The late claim leaves the new owner alone: the one death was reported
// once, and the mutex has one owner.
TEST(NamedMutex, AClaimHeldUpAfterItsLookLeavesTheNextOwnerOfTheDeadSlotAlone) {
  struct Case {
    const char* what;
    bool slotTakenFirst;  // the new process opens the mutex before the abandonment is claimed
  };
  const Case cases[] = {
      {"claimed, then the slot taken", false},
      {"the slot taken, then claimed", true},
  };
  const std::string program = testsupport::ProgramPath("tavrin_child_mutex");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string name = UniqueName("late-claim");
    testsupport::TempFolder temp;
    testsupport::TempFolder lateSteps;
    testsupport::TempFolder nextSteps;
    platform::NamedMutex mutex;  // the waiter whose claim comes first
    ASSERT_TRUE(mutex.Create(name));
    testsupport::ChildProcess late(program, {name, "claim-paused", lateSteps.Path()});
    ASSERT_TRUE(StartChildUntilMarked(late, lateSteps.File("opened")));
    std::string held = temp.File("held");
    testsupport::ChildProcess owner(program, {name, "hold", held});
    ASSERT_TRUE(StartChildUntilMarked(owner, held));
    StandInMutexView view(name);
    ASSERT_TRUE(view.IsOpen());
    const uint32_t deadSlot = view.OwnerSlot();
    owner.Kill();
    owner.Wait();
    ASSERT_TRUE(view.AwaitSlotFree(deadSlot));

    testsupport::WriteFileBytes(lateSteps.File("go"), "go");
    ASSERT_TRUE(AwaitFile(lateSteps.File("paused")));
    std::optional<testsupport::ChildProcess> next;
    auto openNext = [&] {
      next.emplace(program, std::vector<std::string>{name, "hold-on", nextSteps.Path()});
      return StartChildUntilMarked(*next, nextSteps.File("opened"));
    };
    if (c.slotTakenFirst) ASSERT_TRUE(openNext());
    EXPECT_EQ(mutex.Wait(5000), platform::WaitResult::Abandoned);
    if (!c.slotTakenFirst) ASSERT_TRUE(openNext());
    testsupport::WriteFileBytes(nextSteps.File("take"), "take");
    ASSERT_TRUE(AwaitFile(nextSteps.File("held")));
    ASSERT_EQ(view.OwnerSlot(), deadSlot) << "the new owner was to have the dead owner's slot";

    // The late waiter finds that slot's process alive and waits out its time-out.
    testsupport::WriteFileBytes(lateSteps.File("resume"), "resume");
    EXPECT_EQ(late.Wait(), kChildTimedOut);
    EXPECT_EQ(view.OwnerSlot(), deadSlot);
    EXPECT_EQ(mutex.Wait(0), platform::WaitResult::TimedOut);
    EXPECT_EQ(TryInChild(name), kChildTimedOut);
    next->Kill();
    next->Wait();
    EXPECT_EQ(mutex.Wait(5000), platform::WaitResult::Abandoned);
    EXPECT_EQ(mutex.Wait(0), platform::WaitResult::Acquired);
    EXPECT_TRUE(mutex.Release());
  }
}

// Processes of four threads take the mutex in turn, and every 0 to 20 ms one of them is
// killed wherever it is and another started, which often takes the dead one's slot. Waits
// that find an owner dead stop before their claims for random times, as descheduled ones
// would. Every owner finds the owner record as it wrote it, and the deaths of owners are
// reported abandoned once at most: the wait that claims may itself be killed before it logs.
// The run lasts TAVRIN_MUTEX_STRESS_SECONDS (scripts/stress-mutex), 2 s by default.
TEST(NamedMutex, ProcessesKilledAtRandomLeaveOneOwnerAndEachDeathReportedOnceAtMost) {
  double seconds = 2;
  if (const char* setting = std::getenv("TAVRIN_MUTEX_STRESS_SECONDS")) {
    seconds = std::max(0.1, std::atof(setting));
  }
  constexpr size_t kProcesses = 4;
  const std::string program = testsupport::ProgramPath("tavrin_child_mutex");
  testsupport::TempFolder folder;
  std::string name = UniqueName("stress");
  platform::NamedMutex mutex;  // open throughout, so that no start finds the mutex new
  ASSERT_TRUE(mutex.Create(name));
  StandInMutexView view(name);
  ASSERT_TRUE(view.IsOpen());

  struct Child {
    std::unique_ptr<testsupport::ChildProcess> process;
    uint32_t slot = 0;
  };
  int started = 0;
  // Starts a process and learns its slot: the one that was free before.
  auto start = [&](Child& child) {
    std::set<uint32_t> before = view.TakenSlots();
    std::string index = std::to_string(started++);
    child.process = std::make_unique<testsupport::ChildProcess>(
        program, std::vector<std::string>{name, "stress", folder.Path(), index});
    if (!StartChildUntilMarked(*child.process, folder.File(index + ".opened"))) return false;
    std::vector<uint32_t> added;
    for (uint32_t slot : view.TakenSlots()) {
      if (before.count(slot) == 0) added.push_back(slot);
    }
    if (added.size() != 1) return false;
    child.slot = added[0];
    return true;
  };
  int kills = 0;
  int ownerDeaths = 0;
  // Stopped, a process cannot take or give up the word: whether it names its slot is whether
  // it dies owning the mutex.
  auto killAndCount = [&](Child& child) {
    if (!child.process->Freeze()) return false;  // it ended by itself
    if (view.OwnerSlot() == child.slot) ++ownerDeaths;
    child.process->Kill();
    child.process->Wait();
    ++kills;
    return view.AwaitSlotFree(child.slot);
  };

  std::vector<Child> children(kProcesses);
  for (Child& child : children) ASSERT_TRUE(start(child));
  std::mt19937 random(std::random_device{}());
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    // Every other time the owner, if a stress process owns the mutex.
    Child* victim = &children[random() % kProcesses];
    if (random() % 2 == 0) {
      uint32_t owner = view.OwnerSlot();
      for (Child& child : children) {
        if (child.slot == owner) victim = &child;
      }
    }
    ASSERT_TRUE(killAndCount(*victim));
    ASSERT_TRUE(start(*victim));
  }
  for (Child& child : children) ASSERT_TRUE(killAndCount(child));
  // This process waits last, for a death that no one claimed yet.
  int reports = 0;
  platform::WaitResult last = mutex.Wait(5000);
  if (last == platform::WaitResult::Abandoned) {
    ++reports;
    last = mutex.Wait(5000);
  }
  EXPECT_EQ(last, platform::WaitResult::Acquired);
  if (last == platform::WaitResult::Acquired) EXPECT_TRUE(mutex.Release());

  std::map<char, int> logged;
  for (int i = 0; i < started; ++i) {
    for (char c : testsupport::ReadFileBytes(folder.File(std::to_string(i) + ".log"))) ++logged[c];
  }
  reports += logged['A'];
  std::cout << kills << " processes killed, " << ownerDeaths << " of them owning the mutex; "
            << reports << " abandoned waits, " << logged['H'] << " holds, " << logged['B']
            << " holds broken into, " << logged['F'] << " failures\n";
  EXPECT_EQ(logged['B'], 0) << "two owners at once";
  EXPECT_LE(reports, ownerDeaths) << "a death reported abandoned more than once";
  EXPECT_EQ(logged['F'], 0);
  // What the run is to have played: owners that died, and holds.
  EXPECT_GT(ownerDeaths, 0);
  EXPECT_GT(logged['H'], 0);
}

// What the stand-in leaves in shared memory: one object per mutex name, which goes when no
// process has it open any more, as a Windows mutex goes with its last handle.
namespace {

std::string ObjectOf(const std::string& name) {
  return "/tavrin-lock-" + std::to_string(getuid()) + "-" + name;
}

bool ObjectExists(const std::string& shmName) {
  int fd = shm_open(shmName.c_str(), O_RDONLY, 0);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

// The object's identity, to tell it from one made anew under its name; 0 when it is not there.
ino_t ObjectIdentity(const std::string& shmName) {
  struct stat info;
  return stat(("/dev/shm" + shmName).c_str(), &info) == 0 ? info.st_ino : 0;
}

// Starts a process that opens the mutex (MODE opened) or takes it (hold), kills it there and
// waits until the kernel has dropped its slot: its object is left with no process having it
// open, unless another process has the mutex open too.
bool KillProcessThatHasItOpen(const std::string& name, const char* mode) {
  testsupport::TempFolder temp;
  std::string marker = temp.File("marked");
  testsupport::ChildProcess child(testsupport::ProgramPath("tavrin_child_mutex"),
                                  {name, mode, marker});
  if (!StartChildUntilMarked(child, marker)) return false;
  StandInMutexView view(name);
  std::set<uint32_t> taken = view.TakenSlots();
  child.Kill();
  child.Wait();
  for (uint32_t slot : taken) {
    if (!view.AwaitSlotFree(slot)) return false;
  }
  return view.IsOpen();
}

// Exit codes of a child that removes what no process has open.
constexpr int kChildRemovedIt = 0;
constexpr int kChildFoundItOpen = 1;

// Starts the next process to open a mutex, and as long as it ends before it came to NAME's
// object, another: one process removes a bounded number of objects, and other processes' may
// come first. Returns whether one came to its look at the object, with the steps in STEPS;
// false also when the object went first, removed by the first open of another process.
bool StartRemoverUntilItLooks(std::optional<testsupport::ChildProcess>& remover,
                              const std::string& name, const testsupport::TempFolder& steps) {
  const std::string looking = steps.File("looking");
  const std::string missed = steps.File("missed");
  for (int attempt = 0; attempt < 100 && ObjectExists(ObjectOf(name)); ++attempt) {
    remover.emplace(testsupport::ProgramPath("tavrin_child_mutex"),
                    std::vector<std::string>{name, "remove-paused", steps.Path()});
    if (!remover->Started()) return false;
    for (int i = 0; i < 10000 && !PathExists(looking) && !PathExists(missed); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (PathExists(looking)) return true;
    if (!PathExists(missed)) return false;
    remover->Wait();
    testsupport::RemoveTree(missed);
  }
  return false;
}

// What the next processes to open a mutex do with NAME's object: kChildRemovedIt or
// kChildFoundItOpen, once one came to it (or another process's first open removed it).
int WhatTheNextProcessDoes(const std::string& name) {
  testsupport::TempFolder steps;
  testsupport::WriteFileBytes(steps.File("look"), "look");
  testsupport::WriteFileBytes(steps.File("remove"), "remove");
  std::optional<testsupport::ChildProcess> remover;
  if (StartRemoverUntilItLooks(remover, name, steps)) return remover->Wait();
  return ObjectExists(ObjectOf(name)) ? -1 : kChildRemovedIt;
}

// Whether the process waits for a file lock that another holds, as the kernel lists it.
bool WaitsForAFileLock(uint32_t processId) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string index, arrow, kind, mode, access;
    uint32_t holder = 0;
    if (fields >> index >> arrow >> kind >> mode >> access >> holder && arrow == "->" &&
        holder == processId) {
      return true;
    }
  }
  return false;
}

}  // namespace

// On Windows a mutex goes with its last handle, and a killed owner's with it: whoever opens the
// name next has a new mutex and takes it at once. An abandoned wait is for the processes that
// had the mutex open when its owner died. The object goes when its new opener closes it.
TEST(LeftInSharedMemory, AMutexThatOnlyItsKilledOwnerHadOpenIsNewToTheNextOpener) {
  platform::NamedMutex first;  // this process has made its first open
  ASSERT_TRUE(first.Create(UniqueName("first")));
  for (bool here : {true, false}) {
    SCOPED_TRACE(here ? "opened by this process" : "opened by a new process");
    // Another process's first open may remove the object before this one opens it; then this
    // round has not played its case, and plays it again.
    bool played = false;
    for (int attempt = 0; attempt < 20 && !played; ++attempt) {
      std::string name = UniqueName("only-owner");
      ASSERT_TRUE(KillProcessThatHasItOpen(name, "hold"));
      const ino_t left = ObjectIdentity(ObjectOf(name));
      if (here) {
        platform::NamedMutex mutex;
        ASSERT_TRUE(mutex.Create(name));
        played = left != 0 && ObjectIdentity(ObjectOf(name)) == left;
        EXPECT_EQ(mutex.Wait(5000), platform::WaitResult::Acquired);
        EXPECT_TRUE(mutex.Release());
      } else {
        played = true;
        EXPECT_EQ(WaitForeverInChild(name), kChildAcquired);
      }
      EXPECT_FALSE(ObjectExists(ObjectOf(name)));
    }
    EXPECT_TRUE(played);
  }
}

// The first open in a process removes the objects that processes before it left and that no
// process has open; what a live process has open stays, and stays the one mutex of its name.
TEST(LeftInSharedMemory, TheNextProcessToOpenAMutexRemovesWhatNoProcessHasOpen) {
  enum class Left {
    ByAKilledOpener,
    ByAKilledOwner,
    UnsizedByAKilledMaker,
    OpenInALiveProcess,
    HeldByALiveProcess,
    ReopenedHere,
    BesideOneOfTheOlderLayout,
  };
  struct Case {
    const char* what;
    Left left;
    bool removed;
  };
  const Case cases[] = {
      {"opened by a process that was killed", Left::ByAKilledOpener, true},
      {"held by a process that was killed", Left::ByAKilledOwner, true},
      {"made by a process killed before it sized it", Left::UnsizedByAKilledMaker, true},
      {"open in a live process", Left::OpenInALiveProcess, false},
      {"held by a live process", Left::HeldByALiveProcess, false},
      {"held by this process, which opened it after its owner was killed", Left::ReopenedHere,
       false},
      // That one's mutex takes no slots: nothing tells whether a process of an older build
      // maps it, and it stays.
      {"left by a killed process beside the older robust-mutex layout's of the name",
       Left::BesideOneOfTheOlderLayout, true},
  };
  const std::string program = testsupport::ProgramPath("tavrin_child_mutex");
  platform::NamedMutex first;  // this process has made its first open
  ASSERT_TRUE(first.Create(UniqueName("first")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempFolder temp;
    std::string name = UniqueName("left");
    std::string shmName = ObjectOf(name);
    std::string olderName = "/tavrin-" + std::to_string(getuid()) + "-" + name;
    std::optional<testsupport::ChildProcess> live;
    platform::NamedMutex reopened;
    switch (c.left) {
      case Left::ByAKilledOpener:
        ASSERT_TRUE(KillProcessThatHasItOpen(name, "opened"));
        break;
      case Left::ByAKilledOwner:
        ASSERT_TRUE(KillProcessThatHasItOpen(name, "hold"));
        break;
      case Left::UnsizedByAKilledMaker: {
        int fd = shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
        break;
      }
      case Left::OpenInALiveProcess:
      case Left::HeldByALiveProcess: {
        const char* mode = c.left == Left::OpenInALiveProcess ? "opened" : "hold";
        live.emplace(program, std::vector<std::string>{name, mode, temp.File("marked")});
        ASSERT_TRUE(StartChildUntilMarked(*live, temp.File("marked")));
        break;
      }
      case Left::ReopenedHere:
        ASSERT_TRUE(KillProcessThatHasItOpen(name, "hold"));
        ASSERT_TRUE(reopened.Create(name));
        ASSERT_EQ(reopened.Wait(0), platform::WaitResult::Acquired);
        break;
      case Left::BesideOneOfTheOlderLayout: {
        void* older = MapObject(olderName, 64);
        ASSERT_NE(older, nullptr);
        munmap(older, 64);
        ASSERT_TRUE(KillProcessThatHasItOpen(name, "opened"));
        break;
      }
    }
    const ino_t kept = ObjectIdentity(shmName);
    const ino_t older = ObjectIdentity(olderName);
    int done = WhatTheNextProcessDoes(name);
    if (c.removed) {
      EXPECT_EQ(done, kChildRemovedIt);
      EXPECT_FALSE(ObjectExists(shmName));
    } else {
      EXPECT_EQ(done, kChildFoundItOpen);
      EXPECT_NE(kept, 0u);
      EXPECT_EQ(ObjectIdentity(shmName), kept);
    }
    if (c.left == Left::BesideOneOfTheOlderLayout) {
      EXPECT_NE(older, 0u);
      EXPECT_EQ(ObjectIdentity(olderName), older);
      shm_unlink(olderName.c_str());
    }
    if (c.left == Left::HeldByALiveProcess || c.left == Left::ReopenedHere) {
      EXPECT_EQ(TryInChild(name), kChildTimedOut);
    }
    if (c.left == Left::ReopenedHere) EXPECT_TRUE(reopened.Release());
  }
}

// The holder of the object dies while the next process is about to look at it, and a new
// opener of the name comes between that look and the removal. The opener waits for the
// removal and makes the object anew: it has the mutex that later openers of the name share,
// not one whose name is gone.
TEST(LeftInSharedMemory, AnOpenBetweenTheLookAndTheRemovalMakesTheObjectAnew) {
  const std::string program = testsupport::ProgramPath("tavrin_child_mutex");
  testsupport::TempFolder temp;
  testsupport::TempFolder steps;
  std::string name = UniqueName("removed");
  std::string opened = temp.File("opened");
  testsupport::ChildProcess holder(program, {name, "opened", opened});
  ASSERT_TRUE(StartChildUntilMarked(holder, opened));
  StandInMutexView view(name);
  ASSERT_TRUE(view.IsOpen());
  const std::set<uint32_t> holderSlots = view.TakenSlots();
  ASSERT_EQ(holderSlots.size(), 1u);

  std::optional<testsupport::ChildProcess> remover;
  // A paused remover holds the lock that every open of this user takes: let it go on however
  // the test ends.
  struct GoOn {
    const testsupport::TempFolder& steps;
    ~GoOn() {
      testsupport::WriteFileBytes(steps.File("look"), "look");
      testsupport::WriteFileBytes(steps.File("remove"), "remove");
    }
  } goOn{steps};
  ASSERT_TRUE(StartRemoverUntilItLooks(remover, name, steps));
  // Killed while the remover holds that lock, so that no other process removes the object.
  holder.Kill();
  holder.Wait();
  ASSERT_TRUE(view.AwaitSlotFree(*holderSlots.begin()));
  testsupport::WriteFileBytes(steps.File("look"), "look");
  ASSERT_TRUE(AwaitFile(steps.File("removing")));

  std::string held = temp.File("held");
  testsupport::ChildProcess opener(program, {name, "hold", held});
  ASSERT_TRUE(opener.Started());
  // It waits for the lock; had it not waited, it would have opened the object about to go.
  for (int i = 0; i < 10000 && !WaitsForAFileLock(opener.Id()) && !PathExists(held); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  testsupport::WriteFileBytes(steps.File("remove"), "remove");
  EXPECT_EQ(remover->Wait(), kChildRemovedIt);
  ASSERT_TRUE(AwaitFile(held));
  EXPECT_TRUE(ObjectExists(ObjectOf(name)));
  EXPECT_EQ(TryInChild(name), kChildTimedOut);
  platform::NamedMutex mutex;
  ASSERT_TRUE(mutex.Create(name));
  EXPECT_EQ(mutex.Wait(0), platform::WaitResult::TimedOut);
  opener.Kill();
  opener.Wait();
  // This process had the mutex open when its owner died.
  EXPECT_EQ(mutex.Wait(5000), platform::WaitResult::Abandoned);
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

  // A mutex moved from holds nothing, fails the same way, and can be made again.
  platform::NamedMutex made;
  ASSERT_TRUE(made.CreateUnnamed());
  platform::NamedMutex taker(std::move(made));
  EXPECT_TRUE(taker.IsValid());
  EXPECT_FALSE(made.IsValid());
  EXPECT_EQ(made.Wait(0), platform::WaitResult::Failed);
  EXPECT_FALSE(made.Release());
  made.Close();
  EXPECT_TRUE(made.CreateUnnamed());
  EXPECT_EQ(made.Wait(0), platform::WaitResult::Acquired);
  EXPECT_TRUE(made.Release());
}

// A named mutex handed back and forth between two processes, beside its floor: the same two
// processes waking each other with a futex wake and wait on a shared word. A release that
// failed to wake the other process's waiter would cost each handover the waiter's next look
// at the owner instead. In both, an iteration hands over twice: to the other process and back.
#include <benchmark/benchmark.h>

#include <linux/futex.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/NamedMutex.h"

namespace {

void FutexWait(std::atomic<uint32_t>* word, uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT, expected, nullptr, nullptr, 0);
}

void FutexWake(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

// Waits until the word holds VALUE.
void AwaitValue(std::atomic<uint32_t>* word, uint32_t value) {
  for (uint32_t seen = word->load(); seen != value; seen = word->load()) FutexWait(word, seen);
}

void Store(std::atomic<uint32_t>* word, uint32_t value) {
  word->store(value);
  FutexWake(word);
}

// A word shared with the child processes forked after it was made.
class SharedWord {
 public:
  SharedWord() {
    void* memory =
        mmap(nullptr, sizeof(uint32_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) std::abort();
    word_ = new (memory) std::atomic<uint32_t>(0);
  }
  ~SharedWord() { munmap(word_, sizeof(uint32_t)); }
  SharedWord(const SharedWord&) = delete;
  SharedWord& operator=(const SharedWord&) = delete;
  std::atomic<uint32_t>* Get() const { return word_; }

 private:
  std::atomic<uint32_t>* word_;
};

// Ends the forked process, which loops until it is killed.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool Started() const { return pid_ > 0; }

 private:
  pid_t pid_;
};

// The three mutexes of the handover: each process holds two of them and, in turn, releases the
// older one to the other process and waits for the third. Neither can take back what it just
// released before the other has had it, so that every wait is a handover.
constexpr int kMutexes = 3;

// Runs the child's side of the floor: answers each 1 with a 2.
[[noreturn]] void FloorChild(std::atomic<uint32_t>* turn) {
  for (;;) {
    AwaitValue(turn, 1);
    Store(turn, 2);
  }
}

// Opens the three mutexes of one run of the benchmark; each run has mutexes of its own.
bool OpenHandover(const std::string& run, platform::NamedMutex (&mutexes)[kMutexes]) {
  for (int i = 0; i < kMutexes; ++i) {
    if (!mutexes[i].Create("tavrin-bench-handover-" + run + "-" + std::to_string(i))) return false;
  }
  return true;
}

// Holds HELD and HELD + 1 (of three, in a ring): releases HELD, waits for HELD + 2.
bool Step(platform::NamedMutex (&mutexes)[kMutexes], int& held) {
  if (!mutexes[held].Release()) return false;
  if (mutexes[(held + 2) % kMutexes].Wait(platform::kWaitForever) !=
      platform::WaitResult::Acquired) {
    return false;
  }
  held = (held + 1) % kMutexes;
  return true;
}

// The child's side of the handover: takes the third mutex once the parent holds the first two,
// says so, and hands over without end.
[[noreturn]] void HandoverChild(const std::string& run, std::atomic<uint32_t>* ready) {
  platform::NamedMutex mutexes[kMutexes];
  AwaitValue(ready, 1);
  if (!OpenHandover(run, mutexes) ||
      mutexes[2].Wait(platform::kWaitForever) != platform::WaitResult::Acquired) {
    std::_Exit(2);
  }
  Store(ready, 2);
  if (mutexes[0].Wait(platform::kWaitForever) != platform::WaitResult::Acquired) std::_Exit(2);
  int held = 2;  // holds 2 and 0
  for (;;) {
    if (!Step(mutexes, held)) std::_Exit(2);
  }
}

void BM_FloorFutexWakeBetweenProcesses(benchmark::State& state) {
  SharedWord turn;
  pid_t pid = fork();
  if (pid == 0) FloorChild(turn.Get());
  Child child(pid);
  if (!child.Started()) {
    state.SkipWithError("fork failed");
    return;
  }
  for (auto _ : state) {
    Store(turn.Get(), 1);
    AwaitValue(turn.Get(), 2);
  }
}
BENCHMARK(BM_FloorFutexWakeBetweenProcesses)->UseRealTime();

void BM_NamedMutexHandoverBetweenProcesses(benchmark::State& state) {
  static int runs = 0;
  const std::string run = std::to_string(getpid()) + "-" + std::to_string(++runs);
  SharedWord ready;
  // Closed after the child is gone, so that the last close removes their objects.
  platform::NamedMutex mutexes[kMutexes];
  // Forked before this process opens the mutexes, so that the child opens them as a process
  // of its own.
  pid_t pid = fork();
  if (pid == 0) HandoverChild(run, ready.Get());
  Child child(pid);
  if (!child.Started() || !OpenHandover(run, mutexes) ||
      mutexes[0].Wait(platform::kWaitForever) != platform::WaitResult::Acquired ||
      mutexes[1].Wait(platform::kWaitForever) != platform::WaitResult::Acquired) {
    state.SkipWithError("the mutexes could not be opened and taken");
    return;
  }
  Store(ready.Get(), 1);
  AwaitValue(ready.Get(), 2);
  int held = 0;  // holds 0 and 1
  for (auto _ : state) {
    if (!Step(mutexes, held)) {
      state.SkipWithError("a handover failed");
      return;
    }
  }
  mutexes[held].Release();
  mutexes[(held + 1) % kMutexes].Release();
}
BENCHMARK(BM_NamedMutexHandoverBetweenProcesses)->UseRealTime();

}  // namespace

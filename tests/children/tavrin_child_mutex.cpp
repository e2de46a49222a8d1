// A second process for the named-mutex tests.
//   tavrin_child_mutex NAME opened MARKER        open the mutex, create MARKER, wait to be killed
//   tavrin_child_mutex NAME hold MARKER          take the mutex, create MARKER, wait to be killed
//   tavrin_child_mutex NAME hold-closed MARKER   the same, with the object it was taken through
//                                                closed while it is held
//   tavrin_child_mutex NAME hold-opening MARKER  the same, while a second thread opens, tries and
//                                                closes the same name without end
//   tavrin_child_mutex NAME churn MARKER         four threads open, take, release and close the
//                                                mutex without end; MARKER once they all have
//   tavrin_child_mutex NAME count FILE ROUNDS    four threads each add one to the number in FILE
//                                                ROUNDS times, under the mutex (exit 2 when a
//                                                wait failed)
//   tavrin_child_mutex NAME try                  exit 0 if the mutex could be taken within 100 ms
//                                                (3 when abandoned, 1 when timed out, 2 on failure)
//   tavrin_child_mutex NAME wait                 the same with no time-out; 4 when it has not
//                                                returned after a minute
//   tavrin_child_mutex NAME claim-paused STEPS   open the mutex, create STEPS\opened; once
//                                                STEPS\go is there, try it as "try" does, but
//                                                stop when it first finds the owner dead, before
//                                                its claim: create STEPS\paused and go on once
//                                                STEPS\resume is there (exit 2 where waits cannot
//                                                be paused, 4 when a step file never came)
//   tavrin_child_mutex NAME hold-on STEPS        open the mutex, create STEPS\opened; once
//                                                STEPS\take is there, take it, create STEPS\held
//                                                and wait to be killed
//   tavrin_child_mutex NAME hold-release STEPS   take the mutex, create STEPS\held; once
//                                                STEPS\release is there, release it and exit 0
//                                                (2 when a wait or the release failed, 4 when
//                                                the step file never came)
//   tavrin_child_mutex NAME remove-paused STEPS  open a mutex of another name, as the first in
//                                                this process, and stop its look at NAME's
//                                                object and, if it finds no process to have it
//                                                open, its removal, each just before the step:
//                                                create STEPS\looking and go on once STEPS\look
//                                                is there, then STEPS\removing and STEPS\remove.
//                                                Exit 0 when it removed the object, 1 when it
//                                                found it open; create STEPS\missed and exit 5
//                                                when it never came to it (2 where removals
//                                                cannot be paused, 4 when a step file never came)
//   tavrin_child_mutex NAME stress FOLDER INDEX  four threads take the mutex in turn with and
//                                                without time-outs; each owner writes its token
//                                                to FOLDER\owner and looks that it is still there
//                                                before it releases. FOLDER\INDEX.log gets an H
//                                                per hold, a B per hold that another owner
//                                                broke into, an A per abandoned wait and an F per
//                                                failure; FOLDER\INDEX.opened once the mutex is
//                                                open. Waits that find an owner dead stop before
//                                                their claims for random times.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/NamedMutex.h"
#include "support/TestSupport.h"

namespace {

int ExitCodeFor(platform::WaitResult result) {
  switch (result) {
    case platform::WaitResult::Acquired:
      return 0;
    case platform::WaitResult::Abandoned:
      return 3;
    case platform::WaitResult::TimedOut:
      return 1;
    default:
      return 2;
  }
}

[[noreturn]] void WaitToBeKilled() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// Opens, takes, releases and closes the mutex again and again; counts the rounds.
void Churn(const std::string& name, std::atomic<int>& rounds) {
  for (;;) {
    platform::NamedMutex mutex;
    if (mutex.Create(name) &&
        mutex.Wait(platform::kWaitForever) == platform::WaitResult::Acquired) {
      mutex.Release();
    }
    ++rounds;
  }
}

// Opens the mutex that another thread of this process holds, tries it and closes it again.
void OpenWhileHeld(const std::string& name, std::atomic<int>& rounds) {
  for (;;) {
    platform::NamedMutex mutex;
    if (mutex.Create(name)) mutex.Wait(0);
    ++rounds;
  }
}

// Adds one to the number in FILE under the mutex, ROUNDS times, waiting in turn without and
// with a time-out. Returns whether every wait took the mutex.
bool Count(const std::string& name, const std::string& file, int rounds) {
  platform::NamedMutex mutex;
  if (!mutex.Create(name)) return false;
  for (int i = 0; i < rounds; ++i) {
    uint32_t timeoutMs = i % 2 == 0 ? platform::kWaitForever : 60000;
    if (mutex.Wait(timeoutMs) != platform::WaitResult::Acquired) return false;
    std::string text = testsupport::ReadFileBytes(file);
    testsupport::WriteFileBytes(file, std::to_string(std::atoi(text.c_str()) + 1));
    mutex.Release();
  }
  return true;
}

// Waits for a file that the test creates to let this process go on.
bool AwaitFile(const std::string& path) {
  for (int i = 0; i < 60000 && !PathExists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return PathExists(path);
}

std::string pausedClaimSteps;  // set before the pause is installed, read by it alone

// Stops the first claim until the test lets it go on.
void PauseFirstClaim() {
  static std::atomic<bool> paused{false};
  if (paused.exchange(true)) return;
  testsupport::WriteFileBytes(pausedClaimSteps + "\\paused", "paused");
  if (!AwaitFile(pausedClaimSteps + "\\resume")) std::_Exit(4);
}

std::string removalTarget;  // set before the pauses are installed, read by them alone
std::string removalSteps;
std::atomic<int> removalStepsPassed{0};

bool IsRemovalTarget(const std::string& object) {
  const std::string suffix = "-" + removalTarget;
  return object.size() > suffix.size() &&
         object.compare(object.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Stops a step of the removal of the target's object until the test lets it go on.
void PauseRemovalStep(const std::string& object, const char* reached, const char* goOn) {
  if (!IsRemovalTarget(object)) return;
  testsupport::WriteFileBytes(removalSteps + "\\" + reached, reached);
  if (!AwaitFile(removalSteps + "\\" + goOn)) std::_Exit(4);
  ++removalStepsPassed;
}

void PauseBeforeLook(const std::string& object) { PauseRemovalStep(object, "looking", "look"); }
void PauseBeforeRemoval(const std::string& object) {
  PauseRemovalStep(object, "removing", "remove");
}

std::mutex pauseGuard;  // the threads of a process draw their pauses in turn
std::minstd_rand pauseRandom(std::random_device{}());

// Most claims go on at once; some wait long enough for a new process to start, take the dead
// owner's slot and then the mutex, as a descheduled waiter would.
void PauseClaimAtRandom() {
  uint32_t draw;
  uint32_t micros;
  {
    std::lock_guard<std::mutex> lock(pauseGuard);
    draw = pauseRandom() % 8;
    micros = pauseRandom();
  }
  if (draw <= 2) {
    std::this_thread::sleep_for(std::chrono::microseconds(micros % 30000));
  } else if (draw <= 4) {
    std::this_thread::sleep_for(std::chrono::microseconds(micros % 2000));
  }
}

// One thread of a stress process: takes the mutex again and again and checks that no other
// owner writes the owner record while it holds the mutex.
void Stress(const std::string& name, const std::string& folder, const std::string& index,
            int thread) {
  const std::string log = folder + "\\" + index + ".log";
  const std::string record = folder + "\\owner";
  platform::NamedMutex mutex;
  if (!mutex.Create(name)) {
    testsupport::AppendFileBytes(log, "F");
    return;
  }
  std::minstd_rand random(std::random_device{}());
  for (uint64_t round = 0;; ++round) {
    uint32_t draw = random() % 4;
    uint32_t timeoutMs = draw == 0 ? 0 : draw == 1 ? platform::kWaitForever : 1 + random() % 20;
    platform::WaitResult result = mutex.Wait(timeoutMs);
    if (result == platform::WaitResult::Acquired) {
      std::string token = index + "." + std::to_string(thread) + "." + std::to_string(round);
      testsupport::WriteFileBytes(record, token);
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 1000));
      bool alone = testsupport::ReadFileBytes(record) == token;
      testsupport::AppendFileBytes(log, alone ? "H" : "B");
      if (!mutex.Release()) testsupport::AppendFileBytes(log, "F");
      continue;
    }
    if (result == platform::WaitResult::Abandoned) testsupport::AppendFileBytes(log, "A");
    if (result == platform::WaitResult::Failed) testsupport::AppendFileBytes(log, "F");
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 64;
  std::string name = argv[1];
  std::string action = argv[2];
  if (action == "churn" && argc >= 4) {
    constexpr int kThreads = 4;
    std::vector<std::atomic<int>> rounds(kThreads);
    for (int i = 0; i < kThreads; ++i) {
      std::thread(Churn, name, std::ref(rounds[i])).detach();
    }
    for (int i = 0; i < kThreads; ++i) {
      while (rounds[i].load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    testsupport::WriteFileBytes(argv[3], "churning");
    WaitToBeKilled();
  }
  if (action == "count" && argc >= 5) {
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&] {
        if (!Count(name, argv[3], std::atoi(argv[4]))) failed = true;
      });
    }
    for (auto& thread : threads) thread.join();
    return failed ? 2 : 0;
  }
  if (action == "stress" && argc >= 5) {
    std::string folder = argv[3];
    std::string index = argv[4];
    platform::NamedMutex mutex;  // open for the process's life, so that it keeps its slot
    if (!mutex.Create(name)) return 2;
    testsupport::PauseNamedMutexClaims(PauseClaimAtRandom);
    for (int i = 0; i < 4; ++i) std::thread(Stress, name, folder, index, i).detach();
    testsupport::WriteFileBytes(folder + "\\" + index + ".opened", "opened");
    WaitToBeKilled();
  }
  if (action == "remove-paused" && argc >= 4) {
    removalTarget = name;
    removalSteps = argv[3];
    if (!testsupport::PauseNamedMutexRemovals(PauseBeforeLook, PauseBeforeRemoval)) return 2;
    platform::NamedMutex other;
    if (!other.Create(name + "-remover")) return 2;
    int passed = removalStepsPassed.load();
    if (passed == 0) testsupport::WriteFileBytes(removalSteps + "\\missed", "missed");
    return passed == 2 ? 0 : passed == 1 ? 1 : 5;
  }
  platform::NamedMutex mutex;
  if (!mutex.Create(name)) return 2;
  if (action == "claim-paused" && argc >= 4) {
    pausedClaimSteps = argv[3];
    testsupport::WriteFileBytes(pausedClaimSteps + "\\opened", "opened");
    if (!AwaitFile(pausedClaimSteps + "\\go")) return 4;
    if (!testsupport::PauseNamedMutexClaims(PauseFirstClaim)) return 2;
    platform::WaitResult result = mutex.Wait(100);
    if (result == platform::WaitResult::Acquired) mutex.Release();
    return ExitCodeFor(result);
  }
  if (action == "hold-on" && argc >= 4) {
    std::string steps = argv[3];
    testsupport::WriteFileBytes(steps + "\\opened", "opened");
    if (!AwaitFile(steps + "\\take")) return 4;
    if (mutex.Wait(platform::kWaitForever) != platform::WaitResult::Acquired) return 2;
    testsupport::WriteFileBytes(steps + "\\held", "held");
    WaitToBeKilled();
  }
  if (action == "hold-release" && argc >= 4) {
    std::string steps = argv[3];
    if (mutex.Wait(platform::kWaitForever) != platform::WaitResult::Acquired) return 2;
    testsupport::WriteFileBytes(steps + "\\held", "held");
    if (!AwaitFile(steps + "\\release")) return 4;
    return mutex.Release() ? 0 : 2;
  }
  if (action == "opened" && argc >= 4) {
    testsupport::WriteFileBytes(argv[3], "opened");
    WaitToBeKilled();
  }
  if ((action == "hold" || action == "hold-closed" || action == "hold-opening") && argc >= 4) {
    if (mutex.Wait(platform::kWaitForever) != platform::WaitResult::Acquired) return 2;
    if (action == "hold-closed") mutex.Close();
    if (action == "hold-opening") {
      std::atomic<int> rounds{0};
      std::thread(OpenWhileHeld, name, std::ref(rounds)).detach();
      while (rounds.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    testsupport::WriteFileBytes(argv[3], "held");
    WaitToBeKilled();
  }
  if (action == "try" || action == "wait") {
    if (action == "wait") {
      std::thread([] {
        std::this_thread::sleep_for(std::chrono::minutes(1));
        std::_Exit(4);
      }).detach();
    }
    platform::WaitResult result = mutex.Wait(action == "try" ? 100 : platform::kWaitForever);
    if (result == platform::WaitResult::Acquired) mutex.Release();
    return ExitCodeFor(result);
  }
  return 64;
}

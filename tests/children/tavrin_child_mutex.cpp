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
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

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
    if (mutex.Create(name) && mutex.Wait(platform::kWaitForever) == platform::WaitResult::Acquired) {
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
  platform::NamedMutex mutex;
  if (!mutex.Create(name)) return 2;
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

// A second process for the named-mutex tests.
//   tavrin_child_mutex NAME hold MARKER   take the mutex, create MARKER, wait to be killed
//   tavrin_child_mutex NAME try           exit 0 if the mutex could be taken within 100 ms
//                                         (3 when abandoned, 1 when timed out, 2 on failure)
#include <chrono>
#include <string>
#include <thread>

#include "platform/NamedMutex.h"
#include "support/TestSupport.h"

int main(int argc, char** argv) {
  if (argc < 3) return 64;
  platform::NamedMutex mutex;
  if (!mutex.Create(argv[1])) return 2;
  std::string action = argv[2];
  if (action == "hold" && argc >= 4) {
    if (mutex.Wait(platform::kWaitForever) != platform::WaitResult::Acquired) return 2;
    testsupport::WriteFileBytes(argv[3], "held");
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (action == "try") {
    switch (mutex.Wait(100)) {
      case platform::WaitResult::Acquired:
        mutex.Release();
        return 0;
      case platform::WaitResult::Abandoned:
        return 3;
      case platform::WaitResult::TimedOut:
        return 1;
      default:
        return 2;
    }
  }
  return 64;
}

// The wall clock of the test program, shifted on request. This definition of clock_gettime
// takes the place of the C library's for the program's own code; it asks the kernel for
// every clock and moves only the wall clock, as setting the system's clock would.
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "support/TestSupport.h"

namespace {
std::atomic<int64_t> wallClockShiftSeconds{0};
}  // namespace

extern "C" int clock_gettime(clockid_t clock, struct timespec* now) noexcept {
  int result = static_cast<int>(syscall(SYS_clock_gettime, clock, now));
  if (result == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE)) {
    now->tv_sec += static_cast<time_t>(wallClockShiftSeconds.load());
  }
  return result;
}

namespace testsupport {

bool ShiftWallClock(int64_t seconds) {
  wallClockShiftSeconds.store(seconds);
  return true;
}

}  // namespace testsupport

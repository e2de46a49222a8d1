#include "support/TestSupport.h"

namespace testsupport {

// A Windows wait takes a relative time-out, and the clock of a process cannot be moved
// without moving the machine's.
bool ShiftWallClock(int64_t seconds) { return seconds == 0; }

}  // namespace testsupport

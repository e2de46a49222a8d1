// What the stand-in's named mutex offers tests beyond the portable interface: the step that
// Windows does inside the kernel and the stand-in does in two, for tests to come between.
#pragma once

namespace platform {

// Makes every wait in this process call PAUSE when it has seen the owner of a named mutex
// dead and has not yet claimed the mutex, so that a test can let other processes act between
// the look and the claim; nullptr ends it. Nothing pauses unless this is called.
void SetDeadOwnerPauseForTesting(void (*pause)());

}  // namespace platform

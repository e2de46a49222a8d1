// What the stand-in's named mutex offers tests beyond the portable interface: the step that
// Windows does inside the kernel and the stand-in does in two, for tests to come between.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Makes every wait in this process call PAUSE when it has seen the owner of a named mutex
// dead and has not yet claimed the mutex, so that a test can let other processes act between
// the look and the claim; nullptr ends it. Nothing pauses unless this is called.
void SetDeadOwnerPauseForTesting(void (*pause)());

// Makes every wait in this process that sleeps on a mutex owned in another process look
// whether the owner still lives only every MILLISECONDS instead of every 50 ms, so that a
// test can tell a waiter woken by the release from one that looked again; 0 ends it.
// Nothing changes unless this is called.
void SetOwnerCheckIntervalForTesting(uint32_t milliseconds);

// Makes the first open of a named mutex in this process, which removes the objects that no
// process has open, call BEFORE_LOOK with the name of each object before it looks whether a
// process has it open, and BEFORE_REMOVAL when it found none to have it and has not yet
// removed it. Both are called under the lock that every open takes, so that a test can end a
// process or start an open there; nullptr ends either. Nothing pauses unless this is called.
void SetRemovalPausesForTesting(void (*beforeLook)(const std::string& shmName),
                                void (*beforeRemoval)(const std::string& shmName));

}  // namespace platform

// Runs a piece of work on a thread of its own and waits for it a bounded time. A worker
// that overruns is left to finish on its own, never killed: killing a thread can leave the
// heap, loader or COM locks held. The work must therefore own everything it touches (hold
// it through shared pointers), and under Windows the thread holds a reference on the module
// that contains this code, so that it may even outlive FreeLibrary. The work must not throw.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

enum class WorkerOutcome {
  Finished,    // exitCode holds what the work returned
  TimedOut,    // the work goes on; whatever it finds later is its own
  NotStarted,  // no thread could be made
  NoExitCode,  // the thread ended but its exit code could not be read
};

WorkerOutcome RunBoundedWorker(std::function<uint32_t()> work, uint32_t timeoutMilliseconds,
                               uint32_t& exitCode);

}  // namespace platform

// The points where the library waits or calls out of itself, so that a host's own code may
// run on the calling thread before the library goes on: a window message that COM dispatches
// while Task Scheduler 1.0 answers, and whatever a host runs at the others. A host's call made
// there must find the library whole; tests play one at each point.
#pragma once

namespace platform {

enum class CallOut {
  SchedulerListing,  // between two batches of the 1.0 scheduler's task names
  LockWait,          // before waiting for a preference file's lock
  WorkerWait,        // while a scheduler worker runs and the caller waits for it
  ProcessStart,      // before a program is started
};

// Called by the library at each point; does nothing unless a test set a hook.
void AtCallOut(CallOut point);

using CallOutHook = void (*)(CallOut point);
// Sets the hook for the whole process; nullptr removes it.
void SetCallOutHookForTesting(CallOutHook hook);

}  // namespace platform

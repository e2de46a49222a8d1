/*
 * Runs a function on a thread of its own and waits for it no longer than the given time. The exit
 * code and the done flag pass from the thread to the caller through one shared block, guarded by
 * its mutex. A thread that finishes in time is joined; a late one is detached and runs on.
 */
#include "platform/BoundedWorker.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/CallOut.h"

namespace platform {

namespace {

struct WorkerState {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  uint32_t exitCode = 0;
};

}  // namespace

WorkerOutcome RunBoundedWorker(std::function<uint32_t()> work, uint32_t timeoutMilliseconds,
                               uint32_t& exitCode) {
  // Owned by both sides: after a timeout the detached thread still locks and writes this block,
  // though the caller has returned.
  auto state = std::make_shared<WorkerState>();
  std::thread thread;
  try {
    thread = std::thread([state, work = std::move(work)]() mutable {
      uint32_t code = work();
      // Drop what the work captured before saying so, as the Windows thread does before
      // it lets go of the module.
      work = nullptr;
      std::lock_guard<std::mutex> hold(state->mutex);
      state->exitCode = code;
      state->done = true;
      state->finished.notify_all();
    });
  } catch (const std::system_error&) {
    return WorkerOutcome::NotStarted;
  }
  AtCallOut(CallOut::WorkerWait);
  std::unique_lock<std::mutex> hold(state->mutex);
  // The predicate covers a worker that finished before the wait began, and wakeups without a
  // notification. On a timeout exitCode stays untouched.
  bool done = state->finished.wait_for(hold, std::chrono::milliseconds(timeoutMilliseconds),
                                       [&] { return state->done; });
  if (!done) {
    hold.unlock();
    thread.detach();
    return WorkerOutcome::TimedOut;
  }
  exitCode = state->exitCode;
  hold.unlock();
  thread.join();
  return WorkerOutcome::Finished;
}

}  // namespace platform

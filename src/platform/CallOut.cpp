/*
 * Holds one process-wide atomic hook, loaded once per call so that clearing it meanwhile cannot
 * yield a null call.
 */
#include "platform/CallOut.h"

#include <atomic>

namespace platform {
namespace {

std::atomic<CallOutHook> g_hook{nullptr};

}  // namespace

void AtCallOut(CallOut point) {
  if (CallOutHook hook = g_hook.load(std::memory_order_acquire)) hook(point);
}

void SetCallOutHookForTesting(CallOutHook hook) { g_hook.store(hook, std::memory_order_release); }

}  // namespace platform

// A host whose own code runs while the library waits or calls out: the first time the library
// reaches POINT, the host makes the NESTED call on the same thread, as a window procedure does
// when COM dispatches a message meanwhile; then the OUTER call it was inside returns.
//   tavrin_child_nested POINT OUTER NESTED OUT
// POINT: listing | lock | worker | start. OUTER, NESTED: version | is-enabled | ensure-tasks |
// launch-on-quit | release. The exports are linked in, so that the points are the process's
// own. OUT receives "outer=R/S nested=R/S" (R the result, "-" for none, S the status), or
// "nested=none" when the point was not reached. Exit codes: 0 written, 64 bad arguments.
#include <cstdint>
#include <string>

#include "platform/CallOut.h"
#include "support/TestSupport.h"
#include "tavrin/tavrin.h"

namespace {

struct Outcome {
  std::string result = "-";
  uint32_t status = 0;
};

Outcome Call(const std::string& name) {
  Outcome outcome;
  uint32_t status = 0xFFFF;
  if (name == "version") {
    uint32_t major = 0, minor = 0, micro = 0;
    char buildBuffer[16] = "";
    char* build = buildBuffer;
    TavrinGetLibVersion(&status, &major, &minor, &micro, &build);
  } else if (name == "is-enabled") {
    uint32_t enabled = 0;
    outcome.result = std::to_string(TavrinIsUpdaterEnabled(&status, &enabled));
  } else if (name == "ensure-tasks") {
    outcome.result = std::to_string(TavrinGetLEIDList(&status));
  } else if (name == "launch-on-quit") {
    outcome.result = std::to_string(TavrinLaunchKRONotifierOnQuitIfReqd(&status));
  } else if (name == "release") {
    outcome.result = std::to_string(TavrinRelease());
    status = 0;
  }
  outcome.status = status;
  return outcome;
}

std::string Text(const Outcome& outcome) {
  return outcome.result + "/" + std::to_string(outcome.status);
}

platform::CallOut g_point;
std::string g_nested;
bool g_fired = false;
Outcome g_nestedOutcome;

void AtPoint(platform::CallOut point) {
  if (g_fired || point != g_point) return;
  g_fired = true;
  g_nestedOutcome = Call(g_nested);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 64;
  const std::string point = argv[1];
  if (point == "listing") {
    g_point = platform::CallOut::SchedulerListing;
  } else if (point == "lock") {
    g_point = platform::CallOut::LockWait;
  } else if (point == "worker") {
    g_point = platform::CallOut::WorkerWait;
  } else if (point == "start") {
    g_point = platform::CallOut::ProcessStart;
  } else {
    return 64;
  }
  g_nested = argv[3];
  platform::SetCallOutHookForTesting(&AtPoint);
  const Outcome outer = Call(argv[2]);
  platform::SetCallOutHookForTesting(nullptr);
  testsupport::WriteFileBytes(
      argv[4], "outer=" + Text(outer) + " nested=" + (g_fired ? Text(g_nestedOutcome) : "none"));
  return 0;
}

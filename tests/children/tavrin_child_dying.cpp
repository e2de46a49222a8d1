// A host that dies at a chosen step of its life, as a host killed at a random moment does.
//   tavrin_child_dying STEP OUT
// Lives once (the five exports in a host's order) and ends at once, without any clean-up, at
// the STEP-th point where the library is about to wait for a lock, a scheduler worker or the
// 1.0 scheduler's listing, or start a program (0: never). A life that ends writes the number
// of such points it passed to OUT. Exit codes: 0 lived, 9 died at the step, 64 bad arguments.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/CallOut.h"
#include "support/TestSupport.h"
#include "tavrin/tavrin.h"

namespace {

long g_dieAt = 0;
long g_steps = 0;

void AtStep(platform::CallOut) {
  if (++g_steps == g_dieAt) std::_Exit(9);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  g_dieAt = std::strtol(argv[1], nullptr, 10);
  platform::SetCallOutHookForTesting(&AtStep);
  uint32_t status = 0;
  uint32_t major = 0, minor = 0, micro = 0, enabled = 0;
  char buildBuffer[16] = "";
  char* build = buildBuffer;
  TavrinGetLibVersion(&status, &major, &minor, &micro, &build);
  TavrinIsUpdaterEnabled(&status, &enabled);
  TavrinGetLEIDList(&status);
  TavrinLaunchKRONotifierOnQuitIfReqd(&status);
  TavrinRelease();
  testsupport::WriteFileBytes(argv[2], std::to_string(g_steps));
  return 0;
}

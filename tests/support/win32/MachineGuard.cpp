#include "support/MachineGuard.h"

#include <cstdlib>
#include <cstring>

#include "platform/win32/WindowsHeaders.h"

namespace testsupport {

// Only Wine's ntdll has wine_get_version.
bool RunsUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A Windows machine is a user's, whoever runs the tests, unless run-tests.cmd was told that
// the machine is given to them.
bool MachineIsTheTestsOwn() {
  const char* machine = std::getenv(kTestMachineVariable);
  if (machine != nullptr && std::strcmp(machine, "dedicated") == 0) return true;
  if (machine != nullptr && std::strcmp(machine, "users") == 0) return false;
  return RunsUnderWine();
}

}  // namespace testsupport

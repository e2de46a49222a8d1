#include "support/MachineGuard.h"

#include "platform/win32/WindowsHeaders.h"

namespace testsupport {

// Only Wine's ntdll has wine_get_version; a Windows machine is a user's, whoever runs it.
bool MachineIsTheTestsOwn() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace testsupport

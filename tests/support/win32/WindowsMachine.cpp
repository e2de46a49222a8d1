/*
 * Changes the registry through reg.exe, plays Windows XP under Wine for as long as an object
 * lives, and checks a thread's COM apartment.
 */
#include "support/WindowsMachine.h"

#include "platform/win32/WindowsHeaders.h"

#include <objbase.h>

#include "support/MachineGuard.h"
#include "support/TestSupport.h"

namespace testsupport {

int RunReg(const std::vector<std::string>& args) {
  RequireMachineOfItsOwn("it changes the registry with reg.exe");
  ChildProcess reg("C:\\windows\\system32\\reg.exe", args);
  return reg.Started() ? reg.Wait() : -1;
}

// Only Wine takes a program's Windows version from the registry.
ScopedWindowsXp::ScopedWindowsXp(const std::string& programFileName)
    : key_("HKCU\\Software\\Wine\\AppDefaults\\" + programFileName) {
  RequireWine("it plays Windows XP through Wine's registry");
  set_ = RunReg({"add", key_, "/v", "Version", "/d", "winxp64", "/f"}) == 0;
}

ScopedWindowsXp::~ScopedWindowsXp() { RunReg({"delete", key_, "/f"}); }

long RejoinComApartment() {
  HRESULT hr = CoInitializeEx(/*pvReserved=*/nullptr, COINIT_APARTMENTTHREADED);
  // A thread already in such an apartment gets S_FALSE, which also counts as success and needs its
  // own CoUninitialize.
  if (SUCCEEDED(hr)) CoUninitialize();
  return hr;
}

}  // namespace testsupport

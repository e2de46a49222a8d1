#include "platform/Process.h"

#include <vector>

#include "platform/win32/WindowsHeaders.h"

namespace platform {

bool StartDetachedProcess(const std::string& commandLine, uint32_t& error) {
  // CreateProcessW may write into the command line, so it gets a copy of its own.
  WideString wide = ToWidePath(commandLine);
  std::vector<wchar_t> buffer(wide.begin(), wide.end());
  buffer.push_back(L'\0');
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(/*lpApplicationName=*/nullptr, buffer.data(),
                      /*lpProcessAttributes=*/nullptr, /*lpThreadAttributes=*/nullptr,
                      /*bInheritHandles=*/FALSE, CREATE_UNICODE_ENVIRONMENT,
                      /*lpEnvironment=*/nullptr, /*lpCurrentDirectory=*/nullptr, &startup, &info)) {
    error = GetLastError();
    return false;
  }
  // Neither handle is used: closing them at once keeps the host from collecting them.
  ScopedHandle process(info.hProcess);
  ScopedHandle thread(info.hThread);
  error = 0;
  return true;
}

}  // namespace platform

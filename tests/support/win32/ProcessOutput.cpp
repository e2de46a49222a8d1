/*
 * Runs a program to its end with its standard output sent to a file, while its standard input and
 * error stay those of the tests. The exit code comes back as the result, and -1 stands for a file
 * that cannot be created, a process that cannot be started or a code that cannot be read.
 */
#include "support/ProcessOutput.h"

#include "platform/Text.h"
#include "platform/win32/WindowsHeaders.h"

namespace testsupport {
namespace {

std::wstring W(const std::string& text) {
  WideString wide = Utf8ToWide(text);
  return std::wstring(wide.begin(), wide.end());
}

}  // namespace

int RunWithOutput(const std::string& program, const std::vector<std::string>& args,
                  const std::string& outputFile) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, /*bInheritHandle=*/TRUE};
  // The child can write through this handle only because it is inheritable here and CreateProcessW
  // is told to pass handles on. CREATE_ALWAYS empties an older file.
  platform::ScopedHandle output(CreateFileW(W(outputFile).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                            &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                            nullptr));
  if (!output.IsValid()) return -1;
  // Arguments of the tests hold no quotes, so quoting blanks is enough.
  std::wstring commandLine = L"\"" + W(program) + L"\"";
  for (const std::string& arg : args) {
    std::wstring wide = W(arg);
    // An empty argument is quoted as well, or it would vanish from the child's list.
    commandLine += wide.find_first_of(L" \t") == std::wstring::npos && !wide.empty()
                       ? L" " + wide
                       : L" \"" + wide + L"\"";
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output.Get();
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(W(program).c_str(), &commandLine[0], nullptr, nullptr,
                      /*bInheritHandles=*/TRUE, 0, nullptr, nullptr, &startup, &info)) {
    return -1;
  }
  platform::ScopedHandle thread(info.hThread);
  platform::ScopedHandle process(info.hProcess);
  WaitForSingleObject(process.Get(), INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process.Get(), &code)) return -1;
  return static_cast<int>(code);
}

}  // namespace testsupport

// Runs one test program as CTest runs it, for run-tests.cmd: in a process of its own, with a
// time-out that ends it and every process it started, its output appended to one log.
// Prints one line, "NAME: OUTCOME", where OUTCOME is passed, skipped, failed or timeout as
// CTest would call it; a run that does not pass is made once more, as CI does under Wine.
//   tavrin-run-test SECONDS NAME LOG PROGRAM [ARGUMENTS...]
#include "platform/win32/WindowsHeaders.h"

#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using platform::ScopedHandle;

// Where a test that would change the machine itself writes why it stopped, on a machine that
// is not its own (tests/support/MachineGuard.h). Only the guard writes there.
const wchar_t kMachineGuardFileVariable[] = L"TAVRIN_MACHINE_GUARD_FILE";

std::string Utf8(const std::wstring& text) { return WideToUtf8(platform::FromWide(text.c_str())); }

// One argument as the C run time splits a command line.
std::wstring Quote(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

struct Run {
  bool started = false;
  bool timedOut = false;
  DWORD exitCode = 0;
  std::string output;
  std::string guardStop;  // the guard's reason, when it stopped the test
};

std::string ReadAll(HANDLE file) {
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  std::string bytes;
  char chunk[4096];
  DWORD read = 0;
  while (ReadFile(file, chunk, sizeof chunk, &read, nullptr) && read > 0) bytes.append(chunk, read);
  return bytes;
}

Run RunOnce(const std::wstring& commandLine, DWORD seconds) {
  Run run;
  // The output goes to a file of its own: a test's children may keep the handle open.
  wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, folder);
  GetTempFileNameW(folder, L"trt", 0, name);
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  ScopedHandle output(CreateFileW(
      name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!output.IsValid()) return run;
  // A file of the run's own for the guard's word, empty until the guard writes it; the test
  // opens it by name, so it is removed by name after the run.
  wchar_t guardName[MAX_PATH + 1];
  if (GetTempFileNameW(folder, L"trg", 0, guardName) == 0) return run;
  SetEnvironmentVariableW(kMachineGuardFileVariable, guardName);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output.Get();
  startup.hStdError = output.Get();
  PROCESS_INFORMATION process = {};
  std::wstring mutableLine = commandLine;
  ScopedHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!CreateProcessW(nullptr, &mutableLine[0], nullptr, nullptr, /*bInheritHandles=*/TRUE,
                      CREATE_SUSPENDED, nullptr, nullptr, &startup, &process)) {
    run.output = "could not start: error " + std::to_string(GetLastError()) + "\n";
    DeleteFileW(guardName);
    return run;
  }
  ScopedHandle processHandle(process.hProcess), thread(process.hThread);
  // In a job, so that a time-out also ends the programs the test started.
  const bool inJob = job.IsValid() && AssignProcessToJobObject(job.Get(), processHandle.Get());
  ResumeThread(thread.Get());
  run.started = true;
  if (WaitForSingleObject(processHandle.Get(), seconds * 1000) == WAIT_TIMEOUT) {
    run.timedOut = true;
    if (inJob) {
      TerminateJobObject(job.Get(), 1);
    } else {
      TerminateProcess(processHandle.Get(), 1);
    }
    WaitForSingleObject(processHandle.Get(), 10000);
  }
  GetExitCodeProcess(processHandle.Get(), &run.exitCode);
  run.output += ReadAll(output.Get());
  {
    ScopedHandle guard(CreateFileW(guardName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (guard.IsValid()) run.guardStop = ReadAll(guard.Get());
  }
  DeleteFileW(guardName);
  return run;
}

// CTest's outcome of the run; a test that the machine guard stopped counts as skipped, with
// the guard's reason.
std::string Outcome(const Run& run, DWORD seconds) {
  if (run.timedOut) return "timeout (" + std::to_string(seconds) + " s)";
  if (!run.started) return "failed (not started)";
  if (run.exitCode == 0) {
    return run.output.find("[  SKIPPED ]") != std::string::npos ? "skipped" : "passed";
  }
  if (!run.guardStop.empty()) {
    return "skipped (" + run.guardStop.substr(0, run.guardStop.find_first_of("\r\n")) + ")";
  }
  return "failed (exit " + std::to_string(run.exitCode) + ")";
}

bool Passing(const std::string& outcome) {
  return outcome.rfind("passed", 0) == 0 || outcome.rfind("skipped", 0) == 0;
}

void Append(const std::wstring& log, const std::string& text) {
  ScopedHandle file(CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD wrote = 0;
  if (file.IsValid()) {
    WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
  }
}

}  // namespace

int main() {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr || count < 5) {
    std::fprintf(stderr, "usage: tavrin-run-test SECONDS NAME LOG PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  const DWORD seconds = static_cast<DWORD>(_wtoi(args[1]));
  const std::string name = Utf8(args[2]);
  const std::wstring log = args[3];
  std::wstring commandLine;
  for (int i = 4; i < count; ++i) commandLine += (i > 4 ? L" " : L"") + Quote(args[i]);
  LocalFree(args);

  std::string outcome;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    Run run = RunOnce(commandLine, seconds);
    outcome = Outcome(run, seconds);
    Append(log, "==== " + name + " (run " + std::to_string(attempt) + "): " + outcome + "\n" +
                    run.output + "\n");
    if (Passing(outcome)) {
      if (attempt > 1) outcome += " (on its second run)";
      break;
    }
  }
  std::printf("%s: %s\n", name.c_str(), outcome.c_str());
  return Passing(outcome) ? 0 : 1;
}

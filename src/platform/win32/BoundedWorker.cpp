#include "platform/BoundedWorker.h"

#include <memory>

#include "platform/CallOut.h"

#include "platform/win32/WindowsHeaders.h"

namespace platform {

namespace {

struct WorkerStart {
  std::function<uint32_t()> work;
  HMODULE module = nullptr;
};

DWORD WINAPI BoundedWorkerProc(LPVOID parameter) {
  HMODULE module = nullptr;
  DWORD code = 0;
  {
    std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(parameter));
    module = start->module;
    code = start->work();
  }
  // The work and what it captured are gone; the code of this module is no longer needed.
  FreeLibraryAndExitThread(module, code);
  return code;
}

// A reference on the module holding this code, taken before the thread exists so that the
// module cannot go between CreateThread and the thread's first instruction.
HMODULE ReferenceOwnModule() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&BoundedWorkerProc), &module)) {
    return nullptr;
  }
  return module;
}

}  // namespace

WorkerOutcome RunBoundedWorker(std::function<uint32_t()> work, uint32_t timeoutMilliseconds,
                               uint32_t& exitCode) {
  auto start = std::make_unique<WorkerStart>();
  start->work = std::move(work);
  start->module = ReferenceOwnModule();
  if (!start->module) return WorkerOutcome::NotStarted;
  HANDLE raw = CreateThread(/*lpThreadAttributes=*/nullptr, /*dwStackSize=*/0, BoundedWorkerProc,
                            start.get(), /*dwCreationFlags=*/0, /*lpThreadId=*/nullptr);
  if (!raw) {
    FreeLibrary(start->module);
    return WorkerOutcome::NotStarted;
  }
  start.release();  // the thread owns it now
  ScopedHandle thread(raw);
  AtCallOut(CallOut::WorkerWait);
  if (WaitForSingleObject(thread.Get(), timeoutMilliseconds) == WAIT_TIMEOUT) {
    return WorkerOutcome::TimedOut;
  }
  DWORD code = 0;
  if (!GetExitCodeThread(thread.Get(), &code)) return WorkerOutcome::NoExitCode;
  exitCode = code;
  return WorkerOutcome::Finished;
}

}  // namespace platform

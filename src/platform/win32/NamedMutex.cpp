/*
 * Wraps a Win32 mutex, named to be shared between processes or unnamed. Create or CreateUnnamed
 * must succeed before Wait, and Release belongs after a Wait that returned Acquired. Creating does
 * not take ownership.
 */
#include "platform/NamedMutex.h"

#include <memory>

#include "platform/win32/WindowsHeaders.h"

namespace platform {

struct NamedMutex::Impl {
  ScopedHandle handle;
};

// Defaulted here because destroying Impl needs its full definition. A moved-from object has no
// Impl, which IsValid reports as false.
NamedMutex::NamedMutex() noexcept = default;
NamedMutex::~NamedMutex() = default;
NamedMutex::NamedMutex(NamedMutex&& other) noexcept = default;
NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept = default;

bool NamedMutex::Create(const std::string& name) {
  // A valid mutex is kept, even when name differs from the one it was created with.
  if (IsValid()) return true;
  if (!impl_) impl_ = std::make_unique<Impl>();
  WideString wide = ToWidePath(name);
  HANDLE handle =
      CreateMutexW(/*lpMutexAttributes=*/nullptr, /*bInitialOwner=*/FALSE, AsWide(wide));
  // CreateMutexW asks for full access, which an existing mutex of another user may refuse. The
  // second try asks just for the rights that waiting and releasing need.
  if (handle == nullptr && GetLastError() == ERROR_ACCESS_DENIED) {
    handle = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, /*bInheritHandle=*/FALSE, AsWide(wide));
  }
  impl_->handle.Reset(handle);
  return impl_->handle.IsValid();
}

bool NamedMutex::CreateUnnamed() {
  if (IsValid()) return true;
  if (!impl_) impl_ = std::make_unique<Impl>();
  impl_->handle.Reset(CreateMutexW(nullptr, FALSE, /*lpName=*/nullptr));
  return impl_->handle.IsValid();
}

bool NamedMutex::IsValid() const { return impl_ && impl_->handle.IsValid(); }

WaitResult NamedMutex::Wait(uint32_t timeoutMs) {
  if (!IsValid()) return WaitResult::Failed;
  switch (WaitForSingleObject(impl_->handle.Get(), timeoutMs)) {
    case WAIT_OBJECT_0:
      return WaitResult::Acquired;
    case WAIT_ABANDONED:
      // Windows handed us the dead owner's ownership; give it back at once.
      ReleaseMutex(impl_->handle.Get());
      // The caller owns nothing after this result and must wait again to get the mutex.
      return WaitResult::Abandoned;
    case WAIT_TIMEOUT:
      return WaitResult::TimedOut;
    default:
      return WaitResult::Failed;
  }
}

bool NamedMutex::Release() { return IsValid() && ReleaseMutex(impl_->handle.Get()) != FALSE; }

void NamedMutex::Close() { impl_.reset(); }

}  // namespace platform

#include "prefs/ResourceLocker.h"

#include "platform/CallOut.h"
#include "platform/Digest.h"

namespace vex {

std::string LockNameForResource(const std::string& path) {
  return platform::Base64Encode(platform::Md5Digest(path));
}

ResourceLocker::ResourceLockerPlat::ResourceLockerPlat(const std::string& path,
                                                       uint32_t timeout)
    : resource(path), timeoutMs(timeout), holdCount(0) {
  mutexName = LockNameForResource(path);
  if (!mutexName.empty()) mutex.Create(mutexName);
  guard.CreateUnnamed();
}

ResourceLocker::ResourceLockerPlat::~ResourceLockerPlat() = default;

ResourceLocker::ResourceLocker(const std::string& path, uint32_t timeoutMs)
    : plat(new ResourceLockerPlat(path, timeoutMs)) {}

bool ResourceLocker::Lock() {
  if (!plat->mutex.IsValid()) return false;
  platform::AtCallOut(platform::CallOut::LockWait);
  if (plat->mutex.Wait(plat->timeoutMs) != platform::WaitResult::Acquired) return false;
  ++plat->holdCount;
  return true;
}

bool ResourceLocker::Unlock() {
  if (!plat->mutex.IsValid() || !plat->guard.IsValid() ||
      plat->guard.Wait(plat->timeoutMs) != platform::WaitResult::Acquired) {
    return false;
  }
  bool released = plat->mutex.Release();
  if (released) --plat->holdCount;
  plat->guard.Release();
  return released;
}

bool ResourceLocker::IsLocked() {
  // No hold in this process, so none of this thread's: the count only grows past zero by a
  // thread's own Lock, which that thread has made before it asks.
  if (plat->holdCount.load() == 0) return false;
  if (!plat->mutex.IsValid() || !plat->guard.IsValid() ||
      plat->guard.Wait(plat->timeoutMs) != platform::WaitResult::Acquired) {
    return false;
  }
  // Only the owning thread gets the mutex at once; the probe's extra ownership goes back.
  bool locked = false;
  if (plat->holdCount.load() > 0 && plat->mutex.Wait(0) == platform::WaitResult::Acquired) {
    locked = true;
    plat->mutex.Release();
  }
  plat->guard.Release();
  return locked;
}

ResourceLocker::~ResourceLocker() {
  if (IsLocked()) Unlock();
}

}  // namespace vex

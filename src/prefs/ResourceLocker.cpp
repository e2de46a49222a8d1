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
    : plat_(new ResourceLockerPlat(path, timeoutMs)) {}

bool ResourceLocker::Lock() {
  if (!plat_->mutex.IsValid()) return false;
  platform::AtCallOut(platform::CallOut::LockWait);
  if (plat_->mutex.Wait(plat_->timeoutMs) != platform::WaitResult::Acquired) return false;
  ++plat_->holdCount;
  return true;
}

bool ResourceLocker::Unlock() {
  if (!plat_->mutex.IsValid() || !plat_->guard.IsValid() ||
      plat_->guard.Wait(plat_->timeoutMs) != platform::WaitResult::Acquired) {
    return false;
  }
  bool released = plat_->mutex.Release();
  if (released) --plat_->holdCount;
  plat_->guard.Release();
  return released;
}

bool ResourceLocker::IsLocked() {
  if (!plat_->mutex.IsValid() || !plat_->guard.IsValid() ||
      plat_->guard.Wait(plat_->timeoutMs) != platform::WaitResult::Acquired) {
    return false;
  }
  // Only the owning thread gets the mutex at once; the probe's extra ownership goes back.
  bool locked = false;
  if (plat_->holdCount.load() > 0 && plat_->mutex.Wait(0) == platform::WaitResult::Acquired) {
    locked = true;
    plat_->mutex.Release();
  }
  plat_->guard.Release();
  return locked;
}

ResourceLocker::~ResourceLocker() {
  if (IsLocked()) Unlock();
}

}  // namespace vex

#include "prefs/ResourceLocker.h"

#include "platform/CallOut.h"
#include "platform/Digest.h"

namespace vex {

std::string LockNameForResource(const std::string& path) {
  return platform::Base64Encode(platform::Md5Digest(path));
}

ResourceLocker::ResourceLockerPlat::ResourceLockerPlat(const std::string& path, uint32_t timeout)
    : resource(path), timeoutMs(timeout), holdCount(0) {
  mutexName = LockNameForResource(path);
  if (!mutexName.empty()) mutex.Create(mutexName);
}

ResourceLocker::ResourceLockerPlat::~ResourceLockerPlat() = default;

ResourceLocker::ResourceLocker(const std::string& path, uint32_t timeoutMs)
    : plat_(new ResourceLockerPlat(path, timeoutMs)) {}

bool ResourceLocker::Lock() {
  if (!plat_->mutex.IsValid()) return false;
  platform::AtCallOut(platform::CallOut::LockWait);
  if (plat_->mutex.Wait(plat_->timeoutMs) != platform::WaitResult::Acquired) return false;
  plat_->owner.store(std::this_thread::get_id());
  ++plat_->holdCount;
  return true;
}

bool ResourceLocker::Unlock() {
  // Only the holding thread lets go. Its hold is uncounted before the mutex goes: counted
  // after, a thread that took the mutex meanwhile and let it go again would find this
  // thread's count under its own name and take itself for the holder.
  if (!plat_->mutex.IsValid() || !IsLocked()) return false;
  --plat_->holdCount;
  if (plat_->mutex.Release()) return true;
  ++plat_->holdCount;
  return false;
}

bool ResourceLocker::IsLocked() {
  // A count above zero is the holds of the last thread that took the mutex, which named
  // itself owner before it counted its hold; a thread that has let go finds the count at zero
  // or the next holder named.
  return plat_->holdCount.load() > 0 && plat_->owner.load() == std::this_thread::get_id();
}

ResourceLocker::~ResourceLocker() {
  if (IsLocked()) Unlock();
}

}  // namespace vex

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
}

ResourceLocker::ResourceLockerPlat::~ResourceLockerPlat() = default;

ResourceLocker::ResourceLocker(const std::string& path, uint32_t timeoutMs)
    : plat(new ResourceLockerPlat(path, timeoutMs)) {}

bool ResourceLocker::Lock() {
  if (!plat->mutex.IsValid()) return false;
  platform::AtCallOut(platform::CallOut::LockWait);
  if (plat->mutex.Wait(plat->timeoutMs) != platform::WaitResult::Acquired) return false;
  plat->owner.store(std::this_thread::get_id());
  ++plat->holdCount;
  return true;
}

bool ResourceLocker::Unlock() {
  if (!plat->mutex.IsValid()) return false;
  // Only the owning thread changes the count while it holds the mutex, so its last hold is
  // known here; the owner is cleared before the mutex can go to another thread.
  const bool mine = plat->owner.load() == std::this_thread::get_id();
  const bool last = mine && plat->holdCount.load() == 1;
  if (last) plat->owner.store(std::thread::id());
  bool released = plat->mutex.Release();
  if (released) --plat->holdCount;
  return released;
}

bool ResourceLocker::IsLocked() {
  // The owner is this thread only from its Lock to its last Unlock: no other thread sets it to
  // this one, and this thread clears it itself.
  return plat->holdCount.load() > 0 && plat->owner.load() == std::this_thread::get_id();
}

ResourceLocker::~ResourceLocker() {
  if (IsLocked()) Unlock();
}

}  // namespace vex

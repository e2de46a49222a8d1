// The cross-process lock of a preference file: a named mutex whose name is derived from
// the file's path, so that every program that shares the file derives the same lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/NamedMutex.h"

namespace vex {

class LockPolicyInterface {
 public:
  LockPolicyInterface() = default;
  LockPolicyInterface(const LockPolicyInterface&) = delete;
  LockPolicyInterface& operator=(const LockPolicyInterface&) = delete;

  virtual bool Lock() = 0;
  virtual bool Unlock() = 0;
  // Whether the calling thread holds the lock through this object.
  virtual bool IsLocked() = 0;
  virtual ~LockPolicyInterface() = default;
};

// The mutex name for a path: Base64 of the MD5 of the path's UTF-8 bytes, 24 characters.
// The path is taken as it is: another case or separator names another lock.
std::string LockNameForResource(const std::string& path);

class ResourceLocker : public LockPolicyInterface {
 public:
  ResourceLocker(const std::string& path, uint32_t timeoutMs);

  // A hold belongs to the calling thread and may be taken again by it. An abandoned
  // wait (the owner died holding the lock) fails and leaves nothing owned.
  bool Lock() override;
  bool Unlock() override;
  bool IsLocked() override;
  ~ResourceLocker() override;

  class ResourceLockerPlat {
   public:
    ResourceLockerPlat(const std::string& path, uint32_t timeoutMs);
    virtual ~ResourceLockerPlat();

    std::string mutexName;
    std::string resource;
    uint32_t timeoutMs;
    std::atomic<int32_t> holdCount;
    // The thread whose holds these are, named once it has the mutex and before its hold is
    // counted, so that another thread never takes a hold of this one for its own.
    std::atomic<std::thread::id> owner;
    platform::NamedMutex mutex;
  };

 private:
  std::unique_ptr<ResourceLockerPlat> plat_;
};

}  // namespace vex

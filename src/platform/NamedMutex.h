// A mutex shared by every thread of every process that opens the same name, owned per
// thread and recursive, as a Windows named mutex is. The stand-in locks a POSIX
// shared-memory object named after the mutex, with a lock that the kernel drops when its
// holder's process ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

constexpr uint32_t kWaitForever = 0xFFFFFFFF;

enum class WaitResult {
  Acquired,   // the calling thread owns the mutex (once more, if it already did)
  Abandoned,  // the previous owner died holding it; the wait failed and nothing is owned
  TimedOut,
  Failed,
};

class NamedMutex {
 public:
  NamedMutex() noexcept;
  ~NamedMutex();
  NamedMutex(NamedMutex&& other) noexcept;
  NamedMutex& operator=(NamedMutex&& other) noexcept;
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Creates the mutex of this name, or opens it when another process made it first (also
  // when creation is refused for access, then with only the rights to wait and release).
  // Keeps an existing handle. Returns whether the object holds a mutex now.
  bool Create(const std::string& name);
  // A mutex private to this object, with the same ownership rules.
  bool CreateUnnamed();

  bool IsValid() const;
  // An abandoned wait is reported as such and its ownership released at once, so that a
  // dead owner never leaves the mutex held by whoever waited next.
  WaitResult Wait(uint32_t timeoutMs);
  // Fails for a thread that does not own the mutex.
  bool Release();
  void Close();

  struct Impl;

 private:
  // Made by the first Create: an object that never held a mutex, or was moved from, has none.
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform

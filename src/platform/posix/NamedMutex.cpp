// The stand-in for Windows named mutexes: a robust, recursive, process-shared pthread
// mutex in a POSIX shared-memory object named after the mutex. A robust mutex reports
// EOWNERDEAD when its owner died, which is Windows' abandoned wait.
#include "platform/NamedMutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <utility>

namespace platform {
namespace {

constexpr uint32_t kReady = 0x54415652;  // set once the creator has initialised the mutex

struct SharedMutex {
  std::atomic<uint32_t> state;
  uint32_t openCount;  // objects of every process that have it open; changed under NameLock
  pthread_mutex_t mutex;
};

bool InitMutex(pthread_mutex_t* mutex, bool processShared) {
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0) return false;
  bool ok = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
            pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutexattr_setpshared(&attributes, processShared ? PTHREAD_PROCESS_SHARED
                                                                    : PTHREAD_PROCESS_PRIVATE) == 0 &&
            pthread_mutex_init(mutex, &attributes) == 0;
  pthread_mutexattr_destroy(&attributes);
  return ok;
}

// Windows names are per session; shared memory is per machine, so the user id stands in
// for the session. Characters that a shared-memory name cannot hold are escaped.
std::string SharedMemoryName(const std::string& name) {
  std::string result = "/tavrin-" + std::to_string(getuid()) + "-";
  for (unsigned char c : name) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '-';
    if (plain) {
      result.push_back(static_cast<char>(c));
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "_%02X", c);
      result += escaped;
    }
  }
  return result;
}

// Serialises creating, opening and removing the shared-memory objects of one user, so that
// a name is removed only when no object has it open and is never opened while half made.
// The kernel drops the lock of a process that dies holding it.
class NameLock {
 public:
  NameLock() {
    std::string name = "/tavrin-" + std::to_string(getuid()) + "-names";
    fd_ = shm_open(name.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~NameLock() {
    if (fd_ >= 0) close(fd_);  // closing the last descriptor drops the lock
  }
  NameLock(const NameLock&) = delete;
  NameLock& operator=(const NameLock&) = delete;
  bool IsHeld() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Under the name lock: maps the mutex of this name, making it when it is new, or when its
// maker died before it was ready.
SharedMutex* OpenShared(const std::string& shmName) {
  int fd = shm_open(shmName.c_str(), O_RDWR | O_CREAT, 0600);
  if (fd < 0) return nullptr;
  struct stat info;
  bool sized = fstat(fd, &info) == 0 &&
               (info.st_size >= static_cast<off_t>(sizeof(SharedMutex)) ||
                ftruncate(fd, sizeof(SharedMutex)) == 0);
  void* memory = sized ? mmap(nullptr, sizeof(SharedMutex), PROT_READ | PROT_WRITE, MAP_SHARED,
                              fd, 0)
                       : MAP_FAILED;
  close(fd);
  if (memory == MAP_FAILED) return nullptr;
  auto* shared = static_cast<SharedMutex*>(memory);
  if (shared->state.load(std::memory_order_acquire) != kReady) {
    if (!InitMutex(&shared->mutex, /*processShared=*/true)) {
      munmap(memory, sizeof(SharedMutex));
      return nullptr;
    }
    shared->openCount = 0;
    shared->state.store(kReady, std::memory_order_release);
  }
  ++shared->openCount;
  return shared;
}

}  // namespace

struct NamedMutex::Impl {
  SharedMutex* shared = nullptr;           // mapped, for a named mutex
  std::string shmName;                     // its shared-memory object
  pthread_mutex_t* privateMutex = nullptr; // owned, for an unnamed one

  pthread_mutex_t* Mutex() const { return shared ? &shared->mutex : privateMutex; }

  void Close() {
    if (shared) {
      // As a Windows mutex goes with its last handle, the name goes with its last object.
      NameLock lock;
      if (lock.IsHeld() && --shared->openCount == 0) shm_unlink(shmName.c_str());
      munmap(shared, sizeof(SharedMutex));
    }
    if (privateMutex) {
      pthread_mutex_destroy(privateMutex);
      delete privateMutex;
    }
    shared = nullptr;
    privateMutex = nullptr;
  }
};

NamedMutex::NamedMutex() : impl_(new Impl) {}
NamedMutex::~NamedMutex() {
  impl_->Close();
  delete impl_;
}
NamedMutex::NamedMutex(NamedMutex&& other) noexcept : impl_(other.impl_) {
  other.impl_ = new Impl;
}
NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  std::swap(impl_, other.impl_);
  return *this;
}

bool NamedMutex::Create(const std::string& name) {
  if (IsValid()) return true;
  std::string shmName = SharedMemoryName(name);
  if (shmName.size() > 255) return false;
  NameLock lock;
  if (!lock.IsHeld()) return false;
  impl_->shared = OpenShared(shmName);
  if (impl_->shared) impl_->shmName = shmName;
  return IsValid();
}

bool NamedMutex::CreateUnnamed() {
  if (IsValid()) return true;
  auto* mutex = new pthread_mutex_t;
  if (!InitMutex(mutex, /*processShared=*/false)) {
    delete mutex;
    return false;
  }
  impl_->privateMutex = mutex;
  return true;
}

bool NamedMutex::IsValid() const { return impl_->Mutex() != nullptr; }

WaitResult NamedMutex::Wait(uint32_t timeoutMs) {
  pthread_mutex_t* mutex = impl_->Mutex();
  if (!mutex) return WaitResult::Failed;
  // Most waits find the mutex free: try it before reading a clock.
  int result = pthread_mutex_trylock(mutex);
  if (result == EBUSY && timeoutMs == kWaitForever) {
    result = pthread_mutex_lock(mutex);
  } else if (result == EBUSY && timeoutMs != 0) {
    // Against the monotonic clock, as a Windows wait with a relative time-out: a wall
    // clock set forward or back neither stretches the wait nor ends it early.
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    result = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
  }
  switch (result) {
    case 0:
      return WaitResult::Acquired;
    case EOWNERDEAD:
      // We own it now; make it usable again and hand the ownership back at once.
      pthread_mutex_consistent(mutex);
      pthread_mutex_unlock(mutex);
      return WaitResult::Abandoned;
    case EBUSY:
    case ETIMEDOUT:
      return WaitResult::TimedOut;
    default:
      return WaitResult::Failed;
  }
}

bool NamedMutex::Release() {
  pthread_mutex_t* mutex = impl_->Mutex();
  return mutex && pthread_mutex_unlock(mutex) == 0;
}

void NamedMutex::Close() { impl_->Close(); }

}  // namespace platform

// The stand-in for Windows named mutexes. Across processes the mutex is a lock held by an
// open file description of a POSIX shared-memory object named after the mutex: the kernel
// drops it with the last descriptor of its holder, however that process ended, as Windows
// abandons the mutex of a dead owner. A robust pthread mutex does not always come free so:
// the kernel finds it only through the dead thread's robust list, in the thread's own
// memory, and one held mutex whose mapping had gone ends that walk and leaves every older
// one locked for good. Among the threads of one process, ownership and recursion are kept
// beside the file lock. A word in the object tells the next owner that a holder died.
#include "platform/NamedMutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform {
namespace {

// The word at the start of the object while a thread owns the mutex. An owner that dies
// leaves it set, and the next owner reports the abandoned wait and clears it.
constexpr uint32_t kHeld = 0x444C4548;
// Both locks belong to an open file description and go with its last descriptor. The
// owner's process holds the object's flock(); every process that has the mutex open holds
// a shared lock on one byte (a lock of another kind), so that the last to close it knows.
constexpr off_t kOpenByte = 0;

enum class LockStep { Taken, Busy, Failed };

LockStep TakeOwnerLock(int fd, bool wait) {
  int result;
  do {
    result = flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return LockStep::Taken;
  return errno == EWOULDBLOCK ? LockStep::Busy : LockStep::Failed;
}

void DropOwnerLock(int fd) { flock(fd, LOCK_UN); }

// A lock of one byte that never waits: the name lock orders everyone who takes it.
bool LockOpenByte(int fd, short type) {
  struct flock range = {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = kOpenByte;
  range.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &range) == 0;
}

// Windows names are per session; shared memory is per machine, so the user id stands in
// for the session. Characters that a shared-memory name cannot hold are escaped. The
// objects of the older robust-mutex layout were named "/tavrin-UID-NAME": these names
// differ, so that a process of either kind never reads the other's object.
std::string SharedMemoryName(const std::string& name) {
  std::string result = "/tavrin-lock-" + std::to_string(getuid()) + "-";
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
// a name is never removed while another process opens it. The kernel drops the lock of a
// process that dies holding it.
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

// One mutex as this process sees it, shared by all its objects of that name, so that a
// thread owns it however many objects it waits on and releases through. An unnamed mutex
// has no object and keeps its word here.
struct ProcessMutex {
  std::string shmName;  // empty for an unnamed mutex
  int fd = -1;
  std::atomic<uint32_t>* word = &ownWord;
  std::atomic<uint32_t> ownWord{0};

  std::mutex guard;
  std::condition_variable freed;
  std::thread::id owner;  // the thread that owns it, or that is taking the file lock
  uint32_t count = 0;     // the owner's waits not yet released

  ProcessMutex() = default;
  ProcessMutex(const ProcessMutex&) = delete;
  ProcessMutex& operator=(const ProcessMutex&) = delete;
  ~ProcessMutex();
};

// The mutexes open in this process by name. Made on first use and never destroyed: a
// thread may end holding a mutex while the process exits.
struct OpenMutexes {
  std::mutex guard;
  std::map<std::string, std::weak_ptr<ProcessMutex>> byName;
};

OpenMutexes& Open() {
  static auto* open = new OpenMutexes;
  return *open;
}

ProcessMutex::~ProcessMutex() {
  if (fd < 0) return;
  {
    OpenMutexes& open = Open();
    std::lock_guard<std::mutex> lock(open.guard);
    auto found = open.byName.find(shmName);
    if (found != open.byName.end() && found->second.expired()) open.byName.erase(found);
  }
  // As a Windows mutex goes with its last handle, the name goes with the last process that
  // has it open: the one whose lock on the open byte excludes everyone's.
  NameLock names;
  if (names.IsHeld() && LockOpenByte(fd, F_WRLCK)) {
    shm_unlink(shmName.c_str());
  }
  munmap(word, sizeof(uint32_t));
  close(fd);
}

// Opens the object of this name, making it when it is new. An object that no process has
// open is left over from processes that died: the mutex starts afresh, as a Windows mutex
// goes with its last handle.
std::shared_ptr<ProcessMutex> OpenShared(const std::string& shmName) {
  NameLock names;
  if (!names.IsHeld()) return nullptr;
  int fd = shm_open(shmName.c_str(), O_RDWR | O_CREAT, 0600);
  if (fd < 0) return nullptr;
  struct stat info;
  bool sized = fstat(fd, &info) == 0 &&
               (info.st_size >= static_cast<off_t>(sizeof(uint32_t)) ||
                ftruncate(fd, sizeof(uint32_t)) == 0);
  void* memory = sized ? mmap(nullptr, sizeof(uint32_t), PROT_READ | PROT_WRITE, MAP_SHARED,
                              fd, 0)
                       : MAP_FAILED;
  auto* word = static_cast<std::atomic<uint32_t>*>(memory);
  bool alone = memory != MAP_FAILED && LockOpenByte(fd, F_WRLCK);
  if (alone) word->store(0);
  if (memory == MAP_FAILED || !LockOpenByte(fd, F_RDLCK)) {
    if (memory != MAP_FAILED) munmap(memory, sizeof(uint32_t));
    close(fd);
    return nullptr;
  }
  auto mutex = std::make_shared<ProcessMutex>();
  mutex->shmName = shmName;
  mutex->fd = fd;
  mutex->word = word;
  return mutex;
}

// The mutexes that the calling thread owns. They stay open while owned, also when their
// objects are closed, and a thread that ends owning them leaves them abandoned, as on Windows.
using OwnedMutexes = std::vector<std::shared_ptr<ProcessMutex>>;

void Abandon(ProcessMutex& mutex) {
  {
    std::lock_guard<std::mutex> lock(mutex.guard);
    if (mutex.owner != std::this_thread::get_id()) return;
    mutex.count = 0;
    mutex.owner = std::thread::id();
    // The word stays set for the next owner.
    if (mutex.fd >= 0) DropOwnerLock(mutex.fd);
  }
  mutex.freed.notify_one();
}

thread_local OwnedMutexes* ownedByThread = nullptr;

void AbandonOwned(void* list) {
  auto* mutexes = static_cast<OwnedMutexes*>(list);
  for (auto& mutex : *mutexes) Abandon(*mutex);
  delete mutexes;
  ownedByThread = nullptr;
}

// A thread's list is handed to its key's destructor, which runs when the thread ends.
OwnedMutexes& Owned() {
  static const pthread_key_t key = [] {
    pthread_key_t made;
    pthread_key_create(&made, AbandonOwned);
    return made;
  }();
  if (ownedByThread == nullptr) {
    ownedByThread = new OwnedMutexes;
    pthread_setspecific(key, ownedByThread);
  }
  return *ownedByThread;
}

// Waits for another process to give up the owner lock. The kernel offers no timed wait
// on it: a timed wait looks again at growing intervals.
WaitResult WaitForOwnerLock(int fd, uint32_t timeoutMs,
                            std::chrono::steady_clock::time_point deadline) {
  if (timeoutMs == kWaitForever) {
    return TakeOwnerLock(fd, /*wait=*/true) == LockStep::Taken ? WaitResult::Acquired
                                                                : WaitResult::Failed;
  }
  auto interval = std::chrono::milliseconds(1);
  for (;;) {
    switch (TakeOwnerLock(fd, /*wait=*/false)) {
      case LockStep::Taken:
        return WaitResult::Acquired;
      case LockStep::Failed:
        return WaitResult::Failed;
      case LockStep::Busy:
        break;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return WaitResult::TimedOut;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(interval, deadline - now));
    interval = std::min(interval * 2, std::chrono::milliseconds(16));
  }
}

}  // namespace

struct NamedMutex::Impl {
  std::shared_ptr<ProcessMutex> mutex;
};

NamedMutex::NamedMutex() : impl_(new Impl) {}
NamedMutex::~NamedMutex() { delete impl_; }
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
  OpenMutexes& open = Open();
  std::lock_guard<std::mutex> lock(open.guard);
  std::weak_ptr<ProcessMutex>& entry = open.byName[shmName];
  impl_->mutex = entry.lock();
  if (!impl_->mutex) {
    impl_->mutex = OpenShared(shmName);
    if (impl_->mutex) {
      entry = impl_->mutex;
    } else {
      open.byName.erase(shmName);
    }
  }
  return IsValid();
}

bool NamedMutex::CreateUnnamed() {
  if (IsValid()) return true;
  impl_->mutex = std::make_shared<ProcessMutex>();
  return true;
}

bool NamedMutex::IsValid() const { return impl_->mutex != nullptr; }

WaitResult NamedMutex::Wait(uint32_t timeoutMs) {
  ProcessMutex* mutex = impl_->mutex.get();
  if (!mutex) return WaitResult::Failed;
  const std::thread::id self = std::this_thread::get_id();
  // Against the monotonic clock, as a Windows wait with a relative time-out: a wall clock
  // set forward or back neither stretches the wait nor ends it early.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> lock(mutex->guard);
  if (mutex->owner == self) {
    if (mutex->count == UINT32_MAX) return WaitResult::Failed;
    ++mutex->count;
    return WaitResult::Acquired;
  }
  while (mutex->owner != std::thread::id()) {
    if (timeoutMs == 0) return WaitResult::TimedOut;
    if (timeoutMs == kWaitForever) {
      mutex->freed.wait(lock);
    } else if (mutex->freed.wait_until(lock, deadline) == std::cv_status::timeout &&
               mutex->owner != std::thread::id()) {
      return WaitResult::TimedOut;
    }
  }
  // This thread's turn in its process; most waits find the owner lock free at once.
  WaitResult taken = WaitResult::Acquired;
  if (mutex->fd >= 0) {
    LockStep step = TakeOwnerLock(mutex->fd, /*wait=*/false);
    if (step == LockStep::Failed) return WaitResult::Failed;
    if (step == LockStep::Busy) {
      if (timeoutMs == 0) return WaitResult::TimedOut;
      mutex->owner = self;
      lock.unlock();
      taken = WaitForOwnerLock(mutex->fd, timeoutMs, deadline);
      lock.lock();
    }
  }
  if (taken == WaitResult::Acquired && mutex->word->load() == kHeld) {
    // The owner died holding it: say so once, and leave it free.
    mutex->word->store(0);
    if (mutex->fd >= 0) DropOwnerLock(mutex->fd);
    taken = WaitResult::Abandoned;
  }
  if (taken != WaitResult::Acquired) {
    mutex->owner = std::thread::id();
    lock.unlock();
    mutex->freed.notify_one();
    return taken;
  }
  mutex->word->store(kHeld);
  mutex->owner = self;
  mutex->count = 1;
  lock.unlock();
  Owned().push_back(impl_->mutex);
  return WaitResult::Acquired;
}

bool NamedMutex::Release() {
  ProcessMutex* mutex = impl_->mutex.get();
  if (!mutex) return false;
  {
    std::lock_guard<std::mutex> lock(mutex->guard);
    if (mutex->owner != std::this_thread::get_id() || mutex->count == 0) return false;
    if (--mutex->count > 0) return true;
    mutex->word->store(0);
    if (mutex->fd >= 0) DropOwnerLock(mutex->fd);
    mutex->owner = std::thread::id();
  }
  mutex->freed.notify_one();
  OwnedMutexes& mutexes = Owned();
  auto found = std::find(mutexes.begin(), mutexes.end(), impl_->mutex);
  if (found != mutexes.end()) mutexes.erase(found);
  return true;
}

void NamedMutex::Close() { impl_->mutex.reset(); }

}  // namespace platform

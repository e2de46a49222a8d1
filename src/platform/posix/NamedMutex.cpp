// The stand-in for Windows named mutexes: a lock word in a POSIX shared-memory object named
// after the mutex names the process whose thread owns it; each process that has the mutex
// open holds a file lock on a byte of its own, which the kernel drops when the process ends,
// however it ended. A word naming a process whose byte is free is an abandoned mutex, as
// Windows abandons the mutex of a dead owner. A waiter claims it under the lock that orders
// the taking of slots, so that no new process takes the dead owner's slot, and then the
// mutex, between the look and the claim. A robust pthread mutex does not always come free
// so: the kernel finds it only through the dead thread's robust list, kept in that thread's
// own memory, which a corrupted process may have overwritten, and in which one held mutex
// whose mapping had gone ends the walk and leaves every older one locked for good.
// Among the threads of one process, ownership and recursion are kept beside the word.
// A Windows mutex goes with its last handle. The object goes with the last process that has
// it open, when that process closes it, or else, as the library's processes never close their
// mutexes and killed ones cannot, with the next process of the user to open a mutex at all:
// its first open removes every object of the user that no process has open.
#include "platform/NamedMutex.h"
#include "platform/posix/NamedMutexTesting.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace platform {
namespace {

// The lock word: 0 when the mutex is free, else the slot of the process whose thread owns
// it, with kWaiters while a thread of another process may sleep on it.
constexpr uint32_t kWaiters = 0x80000000;
constexpr uint32_t kSlotMask = 0x7FFFFFFF;
// The slot of no process: a thread that ended owning the mutex leaves it so.
constexpr uint32_t kNoProcess = kSlotMask;
// Each process that has the mutex open holds a lock on the byte of its slot, past the word.
constexpr off_t kFirstSlotByte = sizeof(uint32_t);
// How long a waiter sleeps at most before it looks whether the owner still lives; a release
// wakes it before then. Tests may stretch it.
constexpr auto kOwnerCheckInterval = std::chrono::milliseconds(50);
std::atomic<int64_t> ownerCheckIntervalMs{kOwnerCheckInterval.count()};
// How many objects left by ended processes one process removes at most, so that the first
// open after a great many of them has a bounded cost; the processes after it remove the rest.
constexpr int kMaxRemovalsPerProcess = 1024;

// Takes the byte of this slot without waiting: the name lock orders everyone who takes one.
bool TakeSlot(int fd, uint32_t slot) {
  struct flock range = {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = kFirstSlotByte + slot;
  range.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &range) == 0;
}

// Whether another open file description holds the bytes of COUNT slots from SLOT on (of
// every slot from there for COUNT 0).
bool SlotsInUse(int fd, uint32_t slot, off_t count) {
  struct flock range = {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = kFirstSlotByte + slot;
  range.l_len = count;
  return fcntl(fd, F_OFD_GETLK, &range) != 0 || range.l_type != F_UNLCK;
}

// Sleeps until the word may have changed from EXPECTED, or for at most TIMEOUT.
void SleepOnWord(std::atomic<uint32_t>* word, uint32_t expected,
                 std::chrono::steady_clock::duration timeout) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();
  struct timespec relative = {static_cast<time_t>(ns / 1000000000),
                              static_cast<long>(ns % 1000000000)};
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT, expected, &relative, nullptr,
          0);
}

void WakeOne(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

// Windows names are per session; shared memory is per machine, so the user id stands in
// for the session. Characters that a shared-memory name cannot hold are escaped. The
// objects of the older robust-mutex layout were named "/tavrin-UID-NAME": these names
// differ, so that a process of either kind never reads the other's object.
std::string ObjectPrefix() { return "tavrin-lock-" + std::to_string(getuid()) + "-"; }

std::string SharedMemoryName(const std::string& name) {
  std::string result = "/" + ObjectPrefix();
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
// a name is never removed while another process opens it, and orders the taking of slots
// and the claims of dead owners' mutexes. The kernel drops the lock of a process that dies
// holding it.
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

// Called under the name lock before looking whether any process has an object open, and
// between finding that none has and removing it; set by tests only.
std::atomic<void (*)(const std::string&)> lookPause{nullptr};
std::atomic<void (*)(const std::string&)> removalPause{nullptr};

// Removes the object of this name if no process has it open. Every process opens an object,
// takes its slot and closes it under the name lock: so slots seen free there stay free until
// the removal, and an open of the name meanwhile waits and then makes the object anew.
bool RemoveIfNoneHasItOpen(const std::string& shmName) {
  NameLock names;
  if (!names.IsHeld()) return false;
  int fd = shm_open(shmName.c_str(), O_RDWR, 0);
  if (fd < 0) return false;
  if (auto pause = lookPause.load()) pause(shmName);
  bool unused = !SlotsInUse(fd, 0, /*count=*/0);
  close(fd);
  if (!unused) return false;
  if (auto pause = removalPause.load()) pause(shmName);
  return shm_unlink(shmName.c_str()) == 0;
}

// Removes the objects of this user that no process has open: those of processes that ended
// without closing them. Linux keeps shared-memory objects as files in /dev/shm.
void RemoveObjectsLeftBehind() {
  DIR* folder = opendir("/dev/shm");
  if (folder == nullptr) return;
  const std::string prefix = ObjectPrefix();
  std::vector<std::string> found;
  while (const dirent* entry = readdir(folder)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) {
      found.push_back(std::string("/") + entry->d_name);
    }
  }
  closedir(folder);
  int removed = 0;
  for (const std::string& shmName : found) {
    if (removed == kMaxRemovalsPerProcess) break;
    if (RemoveIfNoneHasItOpen(shmName)) ++removed;
  }
}

// One mutex as this process sees it, shared by all its objects of that name, so that a
// thread owns it however many objects it waits on and releases through. An unnamed mutex
// has no object and keeps its word here.
struct ProcessMutex {
  std::string shmName;  // empty for an unnamed mutex
  int fd = -1;
  uint32_t slot = 1;  // this process's, in the word
  std::atomic<uint32_t>* word = &ownWord;
  std::atomic<uint32_t> ownWord{0};

  std::mutex guard;
  std::condition_variable freed;
  std::thread::id owner;  // the thread that owns it, or that is taking the word
  uint32_t count = 0;     // the owner's waits not yet released

  ProcessMutex() = default;
  ProcessMutex(const ProcessMutex&) = delete;
  ProcessMutex& operator=(const ProcessMutex&) = delete;
  ~ProcessMutex();

  // Whether the process of this slot still has the mutex open. The kernel shows the locks
  // of other descriptions only: a word naming this process's own slot names a dead one.
  bool Lives(uint32_t owner) const {
    return fd >= 0 && owner != kNoProcess && SlotsInUse(fd, owner, 1);
  }
};

// The mutexes open in this process by name. Made on first use and never destroyed: a
// thread may end holding a mutex while the process exits.
struct OpenMutexes {
  std::mutex guard;
  std::map<std::string, std::weak_ptr<ProcessMutex>> byName;
  bool leftBehindRemoved = false;  // by the first open in this process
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
  // has it open.
  NameLock names;
  if (names.IsHeld() && !SlotsInUse(fd, 0, /*count=*/0)) shm_unlink(shmName.c_str());
  munmap(word, sizeof(uint32_t));
  close(fd);
}

// Opens the object of this name, making it when it is new, and takes the first free slot.
// An object that no process has open is left over from processes that died: the mutex
// starts afresh, as a Windows mutex goes with its last handle.
std::shared_ptr<ProcessMutex> OpenShared(const std::string& shmName) {
  NameLock names;
  if (!names.IsHeld()) return nullptr;
  int fd = shm_open(shmName.c_str(), O_RDWR | O_CREAT, 0600);
  if (fd < 0) return nullptr;
  struct stat info;
  bool sized = fstat(fd, &info) == 0 && (info.st_size >= static_cast<off_t>(sizeof(uint32_t)) ||
                                         ftruncate(fd, sizeof(uint32_t)) == 0);
  void* memory = sized ? mmap(nullptr, sizeof(uint32_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                       : MAP_FAILED;
  uint32_t slot = 1;
  while (memory != MAP_FAILED && slot < kNoProcess && !TakeSlot(fd, slot)) {
    ++slot;
  }
  if (memory == MAP_FAILED || slot == kNoProcess) {
    if (memory != MAP_FAILED) munmap(memory, sizeof(uint32_t));
    close(fd);
    return nullptr;
  }
  auto mutex = std::make_shared<ProcessMutex>();
  mutex->shmName = shmName;
  mutex->fd = fd;
  mutex->slot = slot;
  mutex->word = static_cast<std::atomic<uint32_t>*>(memory);
  std::atomic<uint32_t>* word = mutex->word;
  if (!SlotsInUse(fd, 0, /*count=*/0)) word->store(0);
  // A word that names this slot names the dead process that had it before.
  uint32_t seen = word->load();
  while ((seen & kSlotMask) == slot &&
         !word->compare_exchange_weak(seen, kNoProcess | (seen & kWaiters))) {
  }
  if ((seen & kSlotMask) == slot && (seen & kWaiters)) WakeOne(word);
  return mutex;
}

// Called by a waiter between seeing the owner dead and claiming the mutex; set by tests only.
std::atomic<void (*)()> deadOwnerPause{nullptr};

enum class Claim { Made, NotAbandoned, Failed };

// Frees a word that names a dead owner, looking at it again under the name lock: every
// process takes its slot under that lock, and every waiter claims under it. So a slot seen
// free there stays free until the claim, and a claim that another waiter made first shows as
// a changed word: a new process that took the dead owner's slot, and then the mutex, keeps it.
Claim ClaimFromDeadOwner(const ProcessMutex& mutex) {
  std::optional<NameLock> names;
  if (mutex.fd >= 0) {  // an unnamed mutex has the threads of this process alone, one at a time
    names.emplace();
    if (!names->IsHeld()) return Claim::Failed;
  }
  // The word as it is now: free (another waiter claimed first), or a live or dead owner's.
  uint32_t seen = mutex.word->load();
  while (seen != 0 && !mutex.Lives(seen & kSlotMask)) {
    if (mutex.word->compare_exchange_weak(seen, 0)) {
      if (seen & kWaiters) WakeOne(mutex.word);
      return Claim::Made;
    }
  }
  return Claim::NotAbandoned;
}

// Takes the word for the calling thread, which has its process's turn: Acquired, TimedOut,
// or Abandoned when it found the owner dead and left the mutex free.
WaitResult TakeWord(const ProcessMutex& mutex, uint32_t timeoutMs,
                    std::chrono::steady_clock::time_point deadline) {
  std::atomic<uint32_t>* word = mutex.word;
  uint32_t waiters = 0;  // once this thread has slept, others may sleep too
  for (;;) {
    uint32_t seen = 0;
    if (word->compare_exchange_strong(seen, mutex.slot | waiters)) return WaitResult::Acquired;
    if (!mutex.Lives(seen & kSlotMask)) {
      if (auto pause = deadOwnerPause.load()) pause();
      Claim claim = ClaimFromDeadOwner(mutex);
      if (claim == Claim::Made) return WaitResult::Abandoned;
      if (claim == Claim::Failed) return WaitResult::Failed;
      continue;  // a live owner or none: look again
    }
    auto now = std::chrono::steady_clock::now();
    if (timeoutMs != kWaitForever && now >= deadline) return WaitResult::TimedOut;
    if (!(seen & kWaiters) && !word->compare_exchange_strong(seen, seen | kWaiters)) continue;
    // A dead owner wakes no one: look at it again now and then.
    std::chrono::steady_clock::duration sleep =
        std::chrono::milliseconds(ownerCheckIntervalMs.load());
    if (timeoutMs != kWaitForever) sleep = std::min(sleep, deadline - now);
    SleepOnWord(word, seen | kWaiters, sleep);
    waiters = kWaiters;
  }
}

// Gives the word up, leaving it to whoever sleeps on it: free, or abandoned.
void GiveWord(const ProcessMutex& mutex, uint32_t to) {
  uint32_t seen = mutex.word->exchange(to);
  if (seen & kWaiters) WakeOne(mutex.word);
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
    // Waiters of other processes wake and find no owner: the next is told it was abandoned.
    GiveWord(mutex, kNoProcess);
  }
  mutex.freed.notify_one();
}

thread_local OwnedMutexes* ownedByThread = nullptr;

void AbandonOwned(void* list) {
  std::unique_ptr<OwnedMutexes> mutexes(static_cast<OwnedMutexes*>(list));
  for (auto& mutex : *mutexes) Abandon(*mutex);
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

}  // namespace

void SetDeadOwnerPauseForTesting(void (*pause)()) { deadOwnerPause.store(pause); }
void SetOwnerCheckIntervalForTesting(uint32_t milliseconds) {
  ownerCheckIntervalMs.store(milliseconds != 0 ? milliseconds : kOwnerCheckInterval.count());
}
void SetRemovalPausesForTesting(void (*beforeLook)(const std::string&),
                                void (*beforeRemoval)(const std::string&)) {
  lookPause.store(beforeLook);
  removalPause.store(beforeRemoval);
}

struct NamedMutex::Impl {
  std::shared_ptr<ProcessMutex> mutex;
};

NamedMutex::NamedMutex() noexcept = default;
NamedMutex::~NamedMutex() = default;
NamedMutex::NamedMutex(NamedMutex&& other) noexcept = default;
NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept = default;

bool NamedMutex::Create(const std::string& name) {
  if (IsValid()) return true;
  if (!impl_) impl_ = std::make_unique<Impl>();
  std::string shmName = SharedMemoryName(name);
  if (shmName.size() > 255) return false;
  OpenMutexes& open = Open();
  std::lock_guard<std::mutex> lock(open.guard);
  if (!open.leftBehindRemoved) {
    open.leftBehindRemoved = true;
    RemoveObjectsLeftBehind();
  }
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
  if (!impl_) impl_ = std::make_unique<Impl>();
  impl_->mutex = std::make_shared<ProcessMutex>();
  return true;
}

bool NamedMutex::IsValid() const { return impl_ && impl_->mutex; }

WaitResult NamedMutex::Wait(uint32_t timeoutMs) {
  if (!IsValid()) return WaitResult::Failed;
  ProcessMutex* mutex = impl_->mutex.get();
  const std::thread::id self = std::this_thread::get_id();
  // Against the monotonic clock, as a Windows wait with a relative time-out: a wall clock
  // set forward or back neither stretches the wait nor ends it early. The clock is read only
  // once the mutex is found taken: most waits find it free and never need the deadline.
  std::chrono::steady_clock::time_point deadline;
  bool deadlineKnown = false;
  auto Deadline = [&] {
    if (!deadlineKnown) {
      deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
      deadlineKnown = true;
    }
    return deadline;
  };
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
    } else if (mutex->freed.wait_until(lock, Deadline()) == std::cv_status::timeout &&
               mutex->owner != std::thread::id()) {
      return WaitResult::TimedOut;
    }
  }
  // This thread's turn in its process; most waits find the word free at once.
  uint32_t unowned = 0;
  if (!mutex->word->compare_exchange_strong(unowned, mutex->slot)) {
    mutex->owner = self;
    const auto until =
        timeoutMs == kWaitForever ? std::chrono::steady_clock::time_point() : Deadline();
    lock.unlock();
    WaitResult taken = TakeWord(*mutex, timeoutMs, until);
    lock.lock();
    if (taken != WaitResult::Acquired) {
      mutex->owner = std::thread::id();
      lock.unlock();
      mutex->freed.notify_one();
      return taken;
    }
  }
  mutex->owner = self;
  mutex->count = 1;
  lock.unlock();
  Owned().push_back(impl_->mutex);
  return WaitResult::Acquired;
}

bool NamedMutex::Release() {
  if (!IsValid()) return false;
  ProcessMutex* mutex = impl_->mutex.get();
  {
    std::lock_guard<std::mutex> lock(mutex->guard);
    if (mutex->owner != std::this_thread::get_id() || mutex->count == 0) return false;
    if (--mutex->count > 0) return true;
    GiveWord(*mutex, 0);
    mutex->owner = std::thread::id();
  }
  mutex->freed.notify_one();
  OwnedMutexes& mutexes = Owned();
  auto found = std::find(mutexes.begin(), mutexes.end(), impl_->mutex);
  if (found != mutexes.end()) mutexes.erase(found);
  return true;
}

void NamedMutex::Close() { impl_.reset(); }

}  // namespace platform

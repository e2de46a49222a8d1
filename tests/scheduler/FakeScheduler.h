// Fakes of both scheduler generations for the tests of the workers' logic: they record every
// call with its arguments, fail at a chosen call, or hold a chosen call until released. The
// state is shared, so that a worker that outlives its caller still finds it.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "scheduler/SchedulerInterfaces.h"

namespace faketasks {

using scheduler::HResult;

// Step is the centre: the fake scheduler calls pass through it, and it decides whether they are
// recorded, held or failed. The methods lock the mutex themselves, while the plain fields are open
// to the test, which should set them before a worker starts or hold the mutex while doing so.
struct FakeState {
  std::mutex mutex;
  // Shared by three kinds of waiters: for the held call, for the release and for the last
  // scheduler object to go. That is why it is signalled with notify_all; notify_one could wake a
  // waiter whose condition is still false and leave the right one asleep.
  std::condition_variable changed;
  std::vector<std::string> calls;
  std::vector<std::string> logLines;
  std::map<std::string, HResult> failures;         // call name -> result it gives
  std::map<std::string, int> passesBeforeFailure;  // times a failing call first succeeds
  std::string holdAt;                              // call name that waits for Release()
  // When set, a log line written on any other thread waits for Release(), as a line waits
  // for a log mutex that another process holds.
  std::optional<std::thread::id> logThread;
  // Nothing here sets this back to false, so after one Release later calls of the held name pass
  // without waiting, as does a call that arrives after the release.
  bool released = false;
  bool reachedHold = false;
  int schedulersAlive = 0;

  // Must not be called with the mutex held, as the lock is not recursive; callers run it after
  // Step has returned. A name already present keeps its place and is not added twice, so saving
  // the same task again leaves one entry.
  void Keep(const std::string& name) {
    std::lock_guard<std::mutex> hold(mutex);
    if (!keepsTasks) return;
    for (const std::string& kept : taskNames) {
      if (kept == name) return;
    }
    taskNames.push_back(name);
  }
  void Drop(const std::string& name) {
    std::lock_guard<std::mutex> hold(mutex);
    if (!keepsTasks) return;
    // A name that is not in the list leaves the list unchanged.
    taskNames.erase(std::remove(taskNames.begin(), taskNames.end(), name), taskNames.end());
  }

  // What the scheduler holds.
  std::vector<std::string> taskNames;  // in the order the folder lists them
  // When set, a task that is saved joins taskNames and one that is deleted leaves it, as in a
  // real scheduler that several hosts share.
  bool keepsTasks = false;
  std::map<int32_t, HResult> unreadableItems;  // 2.0 item index -> failure of get_Item
  uint32_t runTimes = 0;
  scheduler::LocalTimeV1 nextRunTime;

  // The workstation user as two successive queries see it, and their results.
  platform::WorkstationUser user{"alice", "CORP"};
  uint32_t firstUserQuery = 0;
  uint32_t secondUserQuery = 0;
  int userQueries = 0;

  void Release() {
    std::lock_guard<std::mutex> hold(mutex);
    released = true;
    changed.notify_all();
  }
  // Waits until a worker has made the held call; a caller that gave up early may return first.
  bool WaitUntilHeld(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> hold(mutex);
    return changed.wait_for(hold, limit, [this] { return reachedHold; });
  }
  // Waits until every scheduler object that the fake made is destroyed.
  bool WaitUntilSchedulersAreGone(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> hold(mutex);
    return changed.wait_for(hold, limit, [this] { return schedulersAlive == 0; });
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> hold(mutex);
    return calls;
  }
  std::vector<std::string> LogLines() {
    std::lock_guard<std::mutex> hold(mutex);
    return logLines;
  }
  // Records a call and gives its result: the configured failure, else fallback.
  HResult Step(const std::string& name, const std::string& arguments = std::string(),
               HResult fallback = scheduler::kOk) {
    std::unique_lock<std::mutex> hold(mutex);
    // Recorded before any hold or failure, so Calls() also shows calls that are still waiting or
    // that failed. SetAuthor with bob gives "SetAuthor(bob)"; empty arguments give the bare name
    // without brackets.
    calls.push_back(arguments.empty() ? name : name + "(" + arguments + ")");
    if (name == holdAt) {
      reachedHold = true;
      changed.notify_all();
      // The wait gives up the mutex, so the test can still call Calls() and Release(), and other
      // threads can make their own calls meanwhile.
      changed.wait(hold, [this] { return released; });
    }
    auto failure = failures.find(name);
    if (failure == failures.end()) return fallback;
    // With 2 passes set, the first two calls return the fallback and the third and later ones
    // fail. Without an entry the very first call fails.
    auto passes = passesBeforeFailure.find(name);
    if (passes != passesBeforeFailure.end() && passes->second > 0) {
      --passes->second;
      return fallback;
    }
    return failure->second;
  }
};

namespace detail {

using scheduler::kOk;

// Calls and task names are kept as UTF-8, so tests can compare them with plain literals.
inline std::string Narrow(const WideString& text) { return WideToUtf8(text); }

// Counts itself among the live scheduler objects, so that a test can wait for a late worker.
class AliveCount {
 public:
  explicit AliveCount(std::shared_ptr<FakeState> state) : state_(std::move(state)) {
    // Locks through the member, because the parameter has been moved from and is null here.
    std::lock_guard<std::mutex> hold(state_->mutex);
    ++state_->schedulersAlive;
  }
  ~AliveCount() {
    // The lock ends with this body, before state_ is released, so the mutex still exists at
    // unlocking even when this object is the last owner of the state.
    std::lock_guard<std::mutex> hold(state_->mutex);
    --state_->schedulersAlive;
    state_->changed.notify_all();
  }

 protected:
  std::shared_ptr<FakeState> state_;
};

// Each override hands its own method name to Step, so that name is the key to use in failures,
// passesBeforeFailure and holdAt. The object keeps no task data of its own; everything is in the
// shared state.
class FakeServiceV2 final : public scheduler::TaskServiceV2, private AliveCount {
 public:
  explicit FakeServiceV2(std::shared_ptr<FakeState> state) : AliveCount(std::move(state)) {}
  HResult Initialize() override { return state_->Step("Initialize"); }
  HResult InitializeSecurity() override { return state_->Step("InitializeSecurity"); }
  HResult CreateService() override { return state_->Step("CreateService"); }
  HResult Connect() override { return state_->Step("Connect"); }
  HResult OpenRootFolder() override { return state_->Step("OpenRootFolder"); }
  HResult NewTask() override { return state_->Step("NewTask"); }
  HResult SetAuthor(const WideString& author) override {
    return state_->Step("SetAuthor", Narrow(author));
  }
  HResult GetSettings() override { return state_->Step("GetSettings"); }
  HResult SetDeleteExpiredTaskAfter(const WideString& duration) override {
    return state_->Step("SetDeleteExpiredTaskAfter", Narrow(duration));
  }
  HResult SetIdleWaitTimeout(const WideString& duration) override {
    return state_->Step("SetIdleWaitTimeout", Narrow(duration));
  }
  HResult SetStartWhenAvailable(bool value) override {
    return state_->Step("SetStartWhenAvailable", value ? "1" : "0");
  }
  HResult GetTriggers() override { return state_->Step("GetTriggers"); }
  HResult CreateTimeTrigger(const WideString& start, const WideString& end) override {
    return state_->Step("CreateTimeTrigger", Narrow(start) + "," + Narrow(end));
  }
  HResult CreateDailyTrigger(const WideString& start, int16_t interval) override {
    return state_->Step("CreateDailyTrigger", Narrow(start) + "," + std::to_string(interval));
  }
  HResult CreateExecAction(const WideString& path, const WideString& arguments) override {
    // The closing bar marks where the arguments end, so empty ones or a trailing blank show in the
    // record: path p without arguments gives "p||".
    return state_->Step("CreateExecAction", Narrow(path) + "|" + Narrow(arguments) + "|");
  }
  HResult RegisterTask(const WideString& name) override {
    HResult hr = state_->Step("RegisterTask", Narrow(name));
    // A task is stored only after a successful result, so a configured failure leaves the list as
    // it was.
    if (scheduler::Succeeded(hr)) state_->Keep(Narrow(name));
    return hr;
  }
  HResult DeleteTask(const WideString& name) override {
    HResult hr = state_->Step("DeleteTask", Narrow(name));
    if (scheduler::Succeeded(hr)) state_->Drop(Narrow(name));
    return hr;
  }
  HResult ListTasks() override { return state_->Step("ListTasks"); }
  HResult GetTaskCount(int32_t& count) override {
    HResult hr = state_->Step("GetTaskCount");
    std::lock_guard<std::mutex> hold(state_->mutex);
    // Set even when the call fails, so a test can catch a caller that uses the count without
    // looking at the result.
    count = static_cast<int32_t>(state_->taskNames.size());
    return hr;
  }
  HResult GetTaskName(int32_t index, WideString& name) override {
    HResult hr = state_->Step("GetTaskName", std::to_string(index));
    std::lock_guard<std::mutex> hold(state_->mutex);
    // An unreadable item takes precedence over both the result of Step and the range check, and
    // leaves the name untouched.
    auto unreadable = state_->unreadableItems.find(index);
    if (unreadable != state_->unreadableItems.end()) return unreadable->second;
    // Indexes start at 1: with two tasks 1 and 2 are valid, while 0 and 3 are refused. Hence the
    // subtraction below.
    if (index < 1 || index > static_cast<int32_t>(state_->taskNames.size()))
      return scheduler::kInvalidArgument;
    name = Utf8ToWide(state_->taskNames[index - 1]);
    return hr;
  }
  HResult OpenTask(const WideString& name) override {
    return state_->Step("OpenTask", Narrow(name));
  }
  HResult CountRunTimes(uint32_t minutes, uint32_t& count) override {
    HResult hr = state_->Step("CountRunTimes", std::to_string(minutes));
    std::lock_guard<std::mutex> hold(state_->mutex);
    // The configured number is given whatever the minutes are; they only show up in the recorded
    // call.
    count = state_->runTimes;
    return hr;
  }
  HResult DescribeTask(const WideString& name, scheduler::TaskDescription& out) override {
    out.program = "fake program";
    return state_->Step("DescribeTask", Narrow(name));
  }
  // A failure configured for this name has no effect, since there is no result to return, but
  // holding it still works.
  void Uninitialize() override { state_->Step("Uninitialize"); }
};

// Work items are named as files here: the shared list holds names ending in .job, while callers
// create and delete them without the suffix. The position of the enumeration and the item being
// made belong to the object, so several hosts can share one list.
class FakeSchedulerV1 final : public scheduler::TaskSchedulerV1, private AliveCount {
 public:
  explicit FakeSchedulerV1(std::shared_ptr<FakeState> state) : AliveCount(std::move(state)) {}
  HResult Initialize() override { return state_->Step("Initialize"); }
  HResult CreateScheduler() override { return state_->Step("CreateScheduler"); }
  HResult NewWorkItem(const WideString& name) override {
    // Remembered for SaveWorkItem, which gets no name. A second NewWorkItem replaces it.
    made_ = Narrow(name) + ".job";
    return state_->Step("NewWorkItem", Narrow(name));
  }
  HResult SetApplicationName(const WideString& path) override {
    return state_->Step("SetApplicationName", Narrow(path));
  }
  HResult SetParameters(const WideString& parameters) override {
    return state_->Step("SetParameters", Narrow(parameters) + "|");
  }
  HResult SetAccountInformation(const WideString& account) override {
    return state_->Step("SetAccountInformation", Narrow(account));
  }
  HResult SetFlags(uint32_t flags) override {
    // Room enough for any 32-bit value: the prefix, eight hex digits and the final zero take 11
    // characters.
    char text[16];
    std::snprintf(text, sizeof(text), "0x%X", flags);
    return state_->Step("SetFlags", text);
  }
  void ReleaseScheduler() override { state_->Step("ReleaseScheduler"); }
  HResult CreateTrigger() override { return state_->Step("CreateTrigger"); }
  HResult SetTrigger(const scheduler::TriggerV1& t) override {
    char text[96];
    // Zero padding keeps the text predictable: 8 March 2026 at 9:05 reads "begin=2026-03-08
    // start=09:05".
    std::snprintf(text, sizeof(text),
                  "size=%u begin=%04u-%02u-%02u start=%02u:%02u type=%u interval=%u", t.size,
                  t.beginYear, t.beginMonth, t.beginDay, t.startHour, t.startMinute, t.type,
                  t.daysInterval);
    return state_->Step("SetTrigger", text);
  }
  HResult SaveWorkItem() override {
    HResult hr = state_->Step("SaveWorkItem");
    if (scheduler::Succeeded(hr)) state_->Keep(made_);
    return hr;
  }
  HResult DeleteWorkItem(const WideString& name) override {
    HResult hr = state_->Step("DeleteWorkItem", Narrow(name));
    // The record above keeps the name as the caller gave it; only the list entry needs the suffix.
    if (scheduler::Succeeded(hr)) state_->Drop(Narrow(name) + ".job");
    return hr;
  }
  HResult EnumWorkItems() override {
    // Each enumeration starts again at the first task, even when the call is set to fail.
    next_ = 0;
    return state_->Step("EnumWorkItems");
  }
  HResult NextWorkItemNames(uint32_t count, std::vector<WideString>& names) override {
    HResult hr = state_->Step("NextWorkItemNames", std::to_string(count));
    if (!scheduler::Succeeded(hr)) return hr;
    std::lock_guard<std::mutex> hold(state_->mutex);
    uint32_t fetched = 0;
    // Continues where the previous call stopped and appends to names. With three tasks and a count
    // of 2, the first call gives two names and kOk, the second gives one and kFalse, and a third
    // gives none and kFalse.
    for (; fetched < count && next_ < state_->taskNames.size(); ++fetched, ++next_) {
      names.push_back(Utf8ToWide(state_->taskNames[next_]));
    }
    return fetched == count ? kOk : scheduler::kFalse;
  }
  HResult ActivateWorkItem(const WideString& name) override {
    return state_->Step("ActivateWorkItem", Narrow(name));
  }
  HResult GetNextRunTime(scheduler::LocalTimeV1& next) override {
    HResult hr = state_->Step("GetNextRunTime");
    std::lock_guard<std::mutex> hold(state_->mutex);
    next = state_->nextRunTime;
    return hr;
  }
  HResult DescribeWorkItem(const WideString& name, scheduler::TaskDescription& out) override {
    out.program = "fake program";
    return state_->Step("DescribeWorkItem", Narrow(name));
  }
  void Uninitialize() override { state_->Step("Uninitialize"); }

 private:
  std::size_t next_ = 0;
  std::string made_;  // the work item that SaveWorkItem stores
};

class FakeLog final : public scheduler::WorkerLog {
 public:
  explicit FakeLog(std::shared_ptr<FakeState> state) : state_(std::move(state)) {}
  void Write(int level, const std::string& message) override {
    Record(std::to_string(level) + " " + message);
  }
  void WriteNumber(int level, const std::string& name, uint32_t number) override {
    Record(std::to_string(level) + " " + name + " = " + std::to_string(number));
  }

 private:
  void Record(const std::string& line) {
    std::unique_lock<std::mutex> hold(state_->mutex);
    // Lines from the chosen thread pass at once. Others wait for the same flag as a held call, so
    // one Release frees both, and a waiting line is missing from LogLines() until then.
    if (state_->logThread && *state_->logThread != std::this_thread::get_id()) {
      state_->changed.wait(hold, [this] { return state_->released; });
    }
    state_->logLines.push_back(line);
  }

  std::shared_ptr<FakeState> state_;
};

}  // namespace detail

// A machine whose scheduler is the fake: 2.0 when vista is true, else 1.0.
inline scheduler::SchedulerPlatform MakeFakePlatform(std::shared_ptr<FakeState> state, bool vista,
                                                     boost::posix_time::ptime localNow) {
  scheduler::SchedulerPlatform machine;
  machine.queryWorkstationUser = [state](platform::WorkstationUser& out) {
    std::lock_guard<std::mutex> hold(state->mutex);
    // The first query gives firstUserQuery, and every later one secondUserQuery. The user is
    // filled in even when the result is an error.
    uint32_t result = state->userQueries++ == 0 ? state->firstUserQuery : state->secondUserQuery;
    out = state->user;
    return result;
  };
  machine.isVistaOrLater = [vista] { return vista; };
  // Both factories are set whatever vista says, so the choice between them is left to the code
  // under test. Each object made shares ownership of the state and can therefore outlive the
  // test's own pointer.
  machine.openV1 = [state] { return std::make_unique<detail::FakeSchedulerV1>(state); };
  machine.openV2 = [state] { return std::make_unique<detail::FakeServiceV2>(state); };
  machine.localNow = [localNow] { return localNow; };
  machine.log = std::make_shared<detail::FakeLog>(state);
  return machine;
}

}  // namespace faketasks

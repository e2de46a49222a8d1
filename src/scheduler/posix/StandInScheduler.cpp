// Both scheduler generations over the stand-in store. As the real schedulers do, 1.0 names a
// stored task with ".job" when it lists it, and refuses a new work item whose name is taken.
#include <algorithm>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "scheduler/LocalNow.h"
#include "scheduler/SchedulerInterfaces.h"
#include "scheduler/posix/TaskStore.h"

namespace scheduler {

namespace {

namespace pt = boost::posix_time;
using standin::StoredTask;

// High half 0x8007 marks a failure from the Win32 facility; the low half 0x50 is 80,
// ERROR_FILE_EXISTS.
constexpr HResult kFileExists = static_cast<HResult>(0x80070050);

// Shared by both generations, so a task reads the same through either. A name that cannot be
// loaded returns false with out untouched. A daily task might give the trigger text "daily from
// 2024-03-05T09:30:00 every 1 day(s)".
bool Describe(const std::string& name, TaskDescription& out) {
  StoredTask task;
  if (!standin::LoadTask(name, task)) return false;
  out.program = task.program;
  out.arguments = task.arguments;
  out.trigger =
      task.trigger.empty()
          ? "none"
          : task.trigger + " from " + pt::to_iso_extended_string(task.start) +
                (task.trigger == "daily" ? " every " + std::to_string(task.daysInterval) + " day(s)"
                                         : "");
  // Worked out against the clock at the time of the call, not stored with the task;
  // not_a_date_time stands for no coming run and becomes "none".
  pt::ptime next = standin::NextRunTime(task, LocalNow());
  out.nextRun = next.is_not_a_date_time() ? "none" : pt::to_iso_extended_string(next);
  return true;
}

// "YYYY-MM-DDTHH:MM:SS" as the 2.0 boundaries give it.
bool ParseBoundary(const WideString& text, pt::ptime& out) {
  std::string value = WideToUtf8(text);
  // time_from_string wants a blank between date and time: "2024-03-05T09:30:00" becomes
  // "2024-03-05 09:30:00".
  std::replace(value.begin(), value.end(), 'T', ' ');
  try {
    out = pt::time_from_string(value);
  } catch (const std::exception&) {
    // Boost reports malformed text and impossible dates by throwing; here that turns into a plain
    // false, so no exception leaves the scheduler interface.
    return false;
  }
  return !out.is_not_a_date_time();
}

// Three separate pieces of state serve three call sequences: NewTask and the setters fill
// definition_ until RegisterTask stores it, ListTasks fills names_ for the count and name calls,
// and OpenTask fills opened_ for CountRunTimes. Steps that have nothing to do here return kOk so
// that a caller's full sequence runs through.
class StandInServiceV2 final : public TaskServiceV2 {
 public:
  HResult Initialize() override { return kOk; }
  HResult InitializeSecurity() override { return kOk; }
  HResult CreateService() override { return kOk; }
  HResult Connect() override { return kOk; }
  HResult OpenRootFolder() override { return standin::IsTaskFolderUsable() ? kOk : kFileNotFound; }

  HResult NewTask() override {
    // Starts from a blank definition, so nothing set for an earlier task carries over into this
    // one.
    definition_ = StoredTask();
    return kOk;
  }
  HResult SetAuthor(const WideString& author) override {
    definition_.author = WideToUtf8(author);
    return kOk;
  }
  HResult GetSettings() override { return kOk; }
  HResult SetDeleteExpiredTaskAfter(const WideString& duration) override {
    definition_.deleteExpiredTaskAfter = WideToUtf8(duration);
    return kOk;
  }
  HResult SetIdleWaitTimeout(const WideString& duration) override {
    definition_.idleWaitTimeout = WideToUtf8(duration);
    return kOk;
  }
  HResult SetStartWhenAvailable(bool startWhenAvailable) override {
    definition_.startWhenAvailable = startWhenAvailable;
    return kOk;
  }
  HResult GetTriggers() override { return kOk; }
  HResult CreateTimeTrigger(const WideString& startBoundary,
                            const WideString& endBoundary) override {
    definition_.trigger = "once";
    if (!ParseBoundary(startBoundary, definition_.start)) return kInvalidArgument;
    // Kept as text and not parsed, so only a bad start boundary makes this call fail.
    definition_.endBoundary = WideToUtf8(endBoundary);
    return kOk;
  }
  HResult CreateDailyTrigger(const WideString& startBoundary, int16_t daysInterval) override {
    definition_.trigger = "daily";
    definition_.daysInterval = daysInterval;
    return ParseBoundary(startBoundary, definition_.start) ? kOk : kInvalidArgument;
  }
  HResult CreateExecAction(const WideString& path, const WideString& arguments) override {
    definition_.program = WideToUtf8(path);
    definition_.arguments = WideToUtf8(arguments);
    return kOk;
  }
  // The name arrives only here, and it is not checked for being taken, unlike NewWorkItem in the
  // 1.0 class.
  HResult RegisterTask(const WideString& name) override {
    return standin::SaveTask(WideToUtf8(name), definition_) ? kOk : kFail;
  }

  HResult DeleteTask(const WideString& name) override {
    return standin::RemoveTask(WideToUtf8(name)) ? kOk : kFileNotFound;
  }

  HResult ListTasks() override {
    // A snapshot: the count and the indexes stay consistent with each other even if the store
    // changes while the caller walks the list.
    names_ = standin::ListTaskNames();
    return kOk;
  }
  HResult GetTaskCount(int32_t& count) override {
    count = static_cast<int32_t>(names_.size());
    return kOk;
  }
  HResult GetTaskName(int32_t index, WideString& name) override {
    // Indexes start at 1: with three names, 1 to 3 are accepted, 0 and 4 refused, and index 1
    // reads names_[0].
    if (index < 1 || index > static_cast<int32_t>(names_.size())) return kInvalidArgument;
    name = Utf8ToWide(names_[index - 1]);
    return kOk;
  }

  HResult OpenTask(const WideString& name) override {
    return standin::LoadTask(WideToUtf8(name), opened_) ? kOk : kFileNotFound;
  }
  HResult CountRunTimes(uint32_t minutes, uint32_t& count) override {
    // The clock is read once so that both ends of the window rest on the same instant: at 14:05
    // with 30 minutes it spans 14:05 to 14:35.
    pt::ptime now = LocalNow();
    count =
        static_cast<uint32_t>(standin::RunTimes(opened_, now, now + pt::minutes(minutes)).size());
    return kOk;
  }

  HResult DescribeTask(const WideString& name, TaskDescription& out) override {
    return Describe(WideToUtf8(name), out) ? kOk : kFileNotFound;
  }

  void Uninitialize() override {}

 private:
  StoredTask definition_;
  StoredTask opened_;
  std::vector<std::string> names_;
};

// item_ serves two sequences: NewWorkItem and the setters build it for SaveWorkItem, and
// ActivateWorkItem loads a stored task into it for GetNextRunTime. Activating therefore discards
// an item that has not been saved yet.
class StandInSchedulerV1 final : public TaskSchedulerV1 {
 public:
  HResult Initialize() override { return kOk; }
  HResult CreateScheduler() override { return standin::IsTaskFolderUsable() ? kOk : kFileNotFound; }
  HResult NewWorkItem(const WideString& name) override {
    name_ = WideToUtf8(name);
    if (standin::TaskExists(name_)) return kFileExists;
    item_ = StoredTask();
    return kOk;
  }
  HResult SetApplicationName(const WideString& path) override {
    item_.program = WideToUtf8(path);
    return kOk;
  }
  HResult SetParameters(const WideString& parameters) override {
    item_.arguments = WideToUtf8(parameters);
    return kOk;
  }
  HResult SetAccountInformation(const WideString& account) override {
    item_.account = WideToUtf8(account);
    return kOk;
  }
  HResult SetFlags(uint32_t flags) override {
    item_.flags = flags;
    return kOk;
  }
  // Keeps name_ and item_, so the trigger and save calls can still follow.
  void ReleaseScheduler() override {}
  HResult CreateTrigger() override { return kOk; }
  HResult SetTrigger(const TriggerV1& trigger) override {
    // The caller must fill in size; a mismatch is refused before item_ changes.
    if (trigger.size != 48) return kInvalidArgument;
    try {
      item_.start =
          pt::ptime(boost::gregorian::date(trigger.beginYear, trigger.beginMonth, trigger.beginDay),
                    pt::hours(trigger.startHour) + pt::minutes(trigger.startMinute));
    } catch (const std::exception&) {
      // The date constructor throws on a day that does not exist, such as 30 February; item_.start
      // then keeps its earlier value.
      return kInvalidArgument;
    }
    // Every type other than kTriggerOnce is stored as daily.
    item_.trigger = trigger.type == kTriggerOnce ? "once" : "daily";
    item_.daysInterval = trigger.daysInterval;
    return kOk;
  }
  HResult SaveWorkItem() override { return standin::SaveTask(name_, item_) ? kOk : kFail; }
  HResult DeleteWorkItem(const WideString& name) override {
    return standin::RemoveTask(WideToUtf8(name)) ? kOk : kFileNotFound;
  }
  HResult EnumWorkItems() override {
    pending_ = standin::ListTaskNames();
    next_ = 0;
    return kOk;
  }
  // Appends to names without clearing it. kFalse means fewer than count were left, yet those
  // fetched still count: five tasks in batches of two give 2, 2, then 1 with kFalse. Four tasks
  // give two full batches with kOk, then an empty one with kFalse.
  HResult NextWorkItemNames(uint32_t count, std::vector<WideString>& names) override {
    uint32_t fetched = 0;
    for (; fetched < count && next_ < pending_.size(); ++fetched, ++next_) {
      names.push_back(Utf8ToWide(pending_[next_] + ".job"));
    }
    return fetched == count ? kOk : kFalse;
  }
  HResult ActivateWorkItem(const WideString& name) override {
    return standin::LoadTask(WideToUtf8(name), item_) ? kOk : kFileNotFound;
  }
  HResult GetNextRunTime(LocalTimeV1& next) override {
    next = LocalTimeV1();
    pt::ptime run = standin::NextRunTime(item_, LocalNow());
    // Having no coming run is not a failure: the caller gets kOk and must recognise the untouched
    // LocalTimeV1 by its fields.
    if (run.is_not_a_date_time()) return kOk;
    next.year = static_cast<uint16_t>(run.date().year());
    next.month = static_cast<uint16_t>(run.date().month());
    next.day = static_cast<uint16_t>(run.date().day());
    next.hour = static_cast<uint16_t>(run.time_of_day().hours());
    next.minute = static_cast<uint16_t>(run.time_of_day().minutes());
    return kOk;
  }
  HResult DescribeWorkItem(const WideString& name, TaskDescription& out) override {
    return Describe(WideToUtf8(name), out) ? kOk : kFileNotFound;
  }
  void Uninitialize() override {}

 private:
  std::string name_;
  StoredTask item_;
  std::vector<std::string> pending_;
  std::size_t next_ = 0;
};

}  // namespace

// Each call gives the caller its own object with its own working state; only the task store is
// shared between them.
std::unique_ptr<TaskSchedulerV1> OpenSystemSchedulerV1() {
  return std::make_unique<StandInSchedulerV1>();
}
std::unique_ptr<TaskServiceV2> OpenSystemServiceV2() {
  return std::make_unique<StandInServiceV2>();
}

}  // namespace scheduler

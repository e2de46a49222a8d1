#include "scheduler/UpdaterTasks.h"

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "log/UpdaterLog.h"
#include "platform/Locations.h"
#include "prefs/NovraUpdaterPrefs.h"
#include "scheduler/LocalNow.h"
#include "scheduler/MissedCheck.h"
#include "scheduler/TaskNames.h"
#include "scheduler/TaskSchedulerAccess.h"
#include "scheduler/UpdaterWorld.h"

namespace {

// Ends a hold that LockAndRefresh took, when a lock is attached.
void Unlock(NovraUpdaterPrefs& prefs) {
  if (vex::LockPolicyInterface* lock = prefs.GetLockPolicy()) lock->Unlock();
}

// A text that does not read as a flag ("true", "yes", written by another program) leaves
// the flag at its starting value: a conversion that fails may have changed its output.
// Whether the flag was read.
bool ReadFlag(vex::BasicPref<bool>& item, bool& flag) {
  bool value = flag;
  if (!item.Get(value)) return false;
  flag = value;
  return true;
}

// What the decisions about the daily task rest on, read in one hold before the scheduler is
// asked whether the task exists: what another host records after that question is then told
// apart from what the file held when it was asked.
struct DailyTaskRecord {
  DailyTaskFlags flags;  // each at its starting value when its text cannot be read
  bool flagsRead = false;
  std::string lastCheck;
  int hour = 0;
  int minute = 0;
  bool timeRead = false;
};

DailyTaskRecord ReadDailyTaskRecord(NovraUpdaterPrefs& prefs) {
  vex::PrefsWriter::OperationHold hold(prefs);
  DailyTaskRecord record;
  const bool neededRead = ReadFlag(prefs.IsScheduledTaskNeeded, record.flags.needed);
  const bool addedRead = ReadFlag(prefs.IsScheduledTaskAdded, record.flags.added);
  record.flagsRead = neededRead && addedRead;
  if (!prefs.LastDateCheck.Get(record.lastCheck)) record.lastCheck.clear();
  record.timeRead = prefs.UpdaterDailyScheduledTimeHH.Get(record.hour) &&
                    prefs.UpdaterDailyScheduledTimeMM.Get(record.minute);
  return record;
}

// Records the daily task as added in the two holds that the add path takes: the date stamp
// when the file holds none, then the flags. Each is decided again under its own hold, since
// another host may have recorded either since the file was read; what it recorded stands.
// Both flags go in one save: half of them (added and still needed) would be a record that
// no later session repairs. False when the stamp's hold cannot be had.
bool RecordDailyTask(NovraUpdaterPrefs& prefs, const DailyTaskFlags& before) {
  if (!prefs.LockAndRefresh()) return false;
  std::string lastCheck;
  if (prefs.LastDateCheck.Get(lastCheck) && lastCheck.empty()) {
    prefs.SetLastDateCheck(boost::posix_time::to_iso_extended_string(scheduler::LocalNow()));
  }
  Unlock(prefs);
  if (prefs.LockAndRefresh()) {
    DailyTaskFlags now;
    ReadFlag(prefs.IsScheduledTaskNeeded, now.needed);
    ReadFlag(prefs.IsScheduledTaskAdded, now.added);
    // Flags that another host changed meanwhile are its record: the task added, or the
    // user's removal that it saw. A save refused past its wait leaves the flags as they
    // were, which a later session that finds the task repairs.
    if (now == before) {
      WriteDailyTaskFlags(prefs, DailyTaskFlags{/*needed=*/false, /*added=*/true});
    }
    Unlock(prefs);
  }
  return true;
}

// A daily task that is there while the flags say it was never recorded was added by a host
// that died before it recorded it: record it as that host would have, or every later session
// counts the check as missed. Only flags that were read are acted on.
void RecordDailyTaskFound(NovraUpdaterPrefs& prefs, const DailyTaskRecord& before) {
  if (!before.flagsRead || !before.flags.SayNeverRecorded()) return;
  RecordDailyTask(prefs, before.flags);
}

// AddUpdaterSchedulerTask on what the file held before the scheduler was asked whether the
// daily task exists.
bool AddDailyTask(UpdaterWorld& world, const std::string& startupAgentPath,
                  const DailyTaskRecord& before) {
  UpdaterLog::Write(2, "Tavrin : Stepped into << AddUpdaterSchedulerTask >> call.");
  NovraUpdaterPrefs& prefs = world.Prefs();
  if (!before.flags.needed && !before.flags.added) {
    UpdaterLog::Write(1,
                      "Tavrin : Warning - The novra updater scheduled task has been manually "
                      "deleted by the user. Not adding it again.");
    return true;
  }
  UpdaterLog::Write(2, "Tavrin : Adding scheduled task for qzupdater.");
  TaskSchedule schedule{0, 0, 0, 0, 0};
  if (!before.timeRead) return false;
  int hour = before.hour;
  int minute = before.minute;
  // An hour or a minute that no clock shows is no time to start a task at, and the daily
  // task would never be had: such a value counts as not set.
  if (hour < 0 || hour > 23) hour = prefs.UpdaterDailyScheduledTimeHH.GetDefault();
  if (minute < 0 || minute > 59) minute = prefs.UpdaterDailyScheduledTimeMM.GetDefault();
  const boost::gregorian::date today = scheduler::LocalNow().date();
  schedule.hour = hour;
  schedule.minute = minute;
  schedule.day = today.day();
  schedule.month = today.month();
  schedule.year = today.year();
  uint32_t errorCell = 0;
  if (!scheduler::AddTaskToScheduler(world.Scheduler(), &errorCell, scheduler::kUpdaterTaskName,
                                     schedule, startupAgentPath, scheduler::kTaskArguments,
                                     /*oneTime=*/false)) {
    return false;
  }
  // A stamp that was there before the task was found missing leaves the flags as they are.
  // One that another host wrote since is that host recording the same task: no failure.
  if (before.lastCheck.empty() && RecordDailyTask(prefs, before.flags)) {
    // Two spaces before "<<", as the updater writes it (UpdaterLog.h).
    UpdaterLog::Write(2,
                      "Tavrin : Successfully returning from  << AddUpdaterSchedulerTask >> call.");
    return true;
  }
  // The task is in the scheduler all the same; the flags keep what they said.
  UpdaterLog::Write(2,
                    "Tavrin : Unable to write current date stamp in NovraUpdaterPrefs.dat file.");
  return false;
}

// After a missed check: the fallback task, unless it is there already or the daily task runs
// within 30 minutes. A question that cannot be answered skips it for this call.
void AddFallbackUnlessAnotherRunIsDue(UpdaterWorld& world, const std::string& notifierPath) {
  const scheduler::SchedulerPlatform& machine = world.Scheduler();
  uint32_t errorCell = 0;
  bool fallbackPresent =
      scheduler::IsTaskPresentForUser(machine, &errorCell, scheduler::kFallbackTaskName);
  if (errorCell != 0 || fallbackPresent) return;
  UpdaterLog::Write(2, "Tavrin : Fallback task is not present");
  bool dailyDue =
      scheduler::IsAnyTaskScheduledForGivenPeriod(machine, &errorCell, scheduler::kUpdaterTaskName);
  if (errorCell != 0 || dailyDue) return;
  UpdaterLog::Write(2,
                    "Tavrin : No other task scheduled. Adding fall back task to run updater "
                    "after 30 minutes");
  if (AddOneTimeUpdaterSchedulerTask(world, notifierPath)) {
    UpdaterLog::Write(2,
                      "Tavrin : Successfully added fall back task to run updater after 30 "
                      "minutes");
  } else {
    UpdaterLog::Write(2, "Tavrin : Failed to add fall back task to run updater after 30 minutes");
  }
}

// The decision for an enabled updater. False when the daily task's presence cannot be told:
// the call then ends at once, without its closing line.
bool KeepTasksScheduled(UpdaterWorld& world) {
  NovraUpdaterPrefs& prefs = world.Prefs();
  const DailyTaskRecord before = ReadDailyTaskRecord(prefs);
  uint32_t errorCell = 0;
  bool present =
      scheduler::IsTaskPresentForUser(world.Scheduler(), &errorCell, scheduler::kUpdaterTaskName);
  if (errorCell != 0) {
    UpdaterLog::Write(1, "Tavrin : Error in detecting the task. Quitting..");
    return false;
  }
  if (!present) {
    UpdaterLog::Write(2,
                      "Tavrin : Updater task is not present. Creating new task for daily "
                      "scheduled checks");
    // The programs' paths are looked up only where a task is added: the common call, the
    // task present and the check not missed, needs neither.
    std::string startupAgentPath;
    GetStartupAgentPath(startupAgentPath);
    if (AddDailyTask(world, startupAgentPath, before)) {
      UpdaterLog::Write(3, "Tavrin : Successfully added new task for daily scheduled checks");
    } else {
      UpdaterLog::Write(3, "Tavrin : Failed to add new task for daily scheduled checks");
    }
    return true;
  }
  UpdaterLog::Write(3, "Tavrin : Updater task is present.");
  RecordDailyTaskFound(prefs, before);
  if (IsScheduledCheckMissed(prefs)) {
    UpdaterLog::Write(2, "Tavrin : Automatic updater scheduled check was missed.");
    std::string notifierPath;
    GetNotifierPath(notifierPath);
    AddFallbackUnlessAnotherRunIsDue(world, notifierPath);
  }
  return true;
}

}  // namespace

bool EnsureUpdaterTasks(uint32_t* status) {
  return EnsureUpdaterTasks(SystemUpdaterWorld(), status);
}

bool EnsureUpdaterTasks(UpdaterWorld& world, uint32_t* status) {
  UpdaterLog::Write(2, "Tavrin : Stepped into << TavrinGetLEIDList >> call.");
  uint32_t enabled = 1;
  // Only the flag counts: a decision that stores none leaves the updater enabled.
  world.IsUpdaterEnabled(status, &enabled);
  if (!enabled) {
    UpdaterLog::Write(3, "Tavrin : Updater is disabled.");
  } else {
    UpdaterLog::Write(3, "Tavrin : Updater is enabled.");
    if (!KeepTasksScheduled(world)) return true;
  }
  UpdaterLog::Write(2, "Tavrin : Successfully returning from << TavrinGetLEIDList >> call.");
  return true;
}

bool AddUpdaterSchedulerTask(UpdaterWorld& world, const std::string& startupAgentPath) {
  return AddDailyTask(world, startupAgentPath, ReadDailyTaskRecord(world.Prefs()));
}

bool AddOneTimeUpdaterSchedulerTask(UpdaterWorld& world, const std::string& notifierPath) {
  UpdaterLog::Write(2, "Tavrin : Stepped into << AddOneTimeUpdaterSchedulerTask >> call.");
  UpdaterLog::Write(2, "Tavrin : Adding one time scheduled task for qzupdater.");
  const boost::posix_time::ptime now = scheduler::LocalNow();
  boost::gregorian::date day = now.date();
  const int hour = static_cast<int>(now.time_of_day().hours());
  const int minute = static_cast<int>(now.time_of_day().minutes());
  TaskSchedule schedule{0, 0, 0, 0, 0};
  if (minute < 30) {
    schedule.hour = hour;
    schedule.minute = minute + 30;
  } else if (hour != 23) {
    schedule.hour = hour + 1;
    schedule.minute = minute - 30;
  } else {
    schedule.hour = 0;
    schedule.minute = minute - 30;
    day += boost::gregorian::days(1);
  }
  schedule.day = day.day();
  schedule.month = day.month();
  schedule.year = day.year();
  uint32_t errorCell = 0;
  if (!scheduler::AddTaskToScheduler(world.Scheduler(), &errorCell, scheduler::kFallbackTaskName,
                                     schedule, notifierPath, scheduler::kTaskArguments,
                                     /*oneTime=*/true)) {
    UpdaterLog::WriteNumber(2, "Tavrin : Failed to add one time scheduled task for qzupdater.",
                            errorCell);
    return false;
  }
  // Two spaces before "<<", as the updater writes it (UpdaterLog.h).
  UpdaterLog::Write(
      2, "Tavrin : Successfully returning from  << AddOneTimeUpdaterSchedulerTask >> call.");
  return true;
}

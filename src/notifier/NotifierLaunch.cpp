/*
 * Decides, as the host quits, whether the notifier should run now, and starts it. The overload
 * without a world passes in the system's, so the other takes its settings, scheduler and process
 * start from whatever world it is given. The conditions are nested, and the first that does not
 * hold skips the rest while the result stays true; only a path that cannot be had turns it false.
 * A start that fails does not change the result.
 */
#include "notifier/NotifierLaunch.h"

#include "log/UpdaterLog.h"
#include "platform/CallOut.h"
#include "platform/Locations.h"
#include "prefs/NovraUpdaterPrefs.h"
#include "scheduler/MissedCheck.h"
#include "scheduler/TaskNames.h"
#include "scheduler/TaskSchedulerAccess.h"
#include "scheduler/UpdaterWorld.h"

bool LaunchNotifierOnQuitIfRequired(uint32_t* status) {
  return LaunchNotifierOnQuitIfRequired(SystemUpdaterWorld(), status);
}

bool LaunchNotifierOnQuitIfRequired(UpdaterWorld& world, uint32_t* status) {
  bool result = true;
  UpdaterLog::Write(3, "Tavrin : Stepped into << TavrinLaunchKRONotifierOnQuitIfReqd >> call.");
  uint32_t enabled = 1;
  if (!world.IsUpdaterEnabled(status, &enabled)) {
    UpdaterLog::Write(2, "Tavrin Error: TavrinIsUpdaterEnabled Call failed.");
  } else if (!enabled) {
    UpdaterLog::Write(3, "Tavrin : Updater is disabled.");
  } else {
    NovraUpdaterPrefs& prefs = world.Prefs();
    const bool missed = IsScheduledCheckMissed(prefs);
    std::string lastCheck;
    // A date that cannot be read counts as none recorded, and without one nothing is started.
    if (!prefs.LastDateCheck.Get(lastCheck)) lastCheck.clear();
    if (missed && !lastCheck.empty()) {
      const scheduler::SchedulerPlatform& machine = world.Scheduler();
      // A cell apart from *status, so the task calls cannot overwrite what the enablement decision
      // stored there.
      uint32_t errorCell = 0;
      // The notifier starts now, so the one that the fallback task would start is not needed.
      if (scheduler::IsTaskPresentForUser(machine, &errorCell, scheduler::kFallbackTaskName) &&
          errorCell == 0) {
        scheduler::RemoveCurrentUserTask(machine, &errorCell, scheduler::kFallbackTaskName);
      }
      std::string path;
      if (!GetNotifierPath(path)) {
        UpdaterLog::Write(2,
                          "Tavrin Error: Unable to get the KRO Update Notifier executable path.");
        result = false;
      } else {
        UpdaterLog::WriteValue(2, "Tavrin : KRO Update Notifier executable path is ", path);
        // The log ends before the start and stays closed for the rest of the session, so
        // nothing after this line reaches a file.
        UpdaterLog::End();
        LaunchApplication(world, path);
      }
    }
  }
  UpdaterLog::WriteNumber(
      3,
      "Tavrin : Returning from << TavrinLaunchKRONotifierOnQuitIfReqd >> call with return value - ",
      result ? 1 : 0);
  return result;
}

bool LaunchApplication(UpdaterWorld& world, const std::string& path) {
  // The program's file name holds blanks; unquoted, the first token would end at "KRO".
  const std::string commandLine = "\"" + path + "\"";
  UpdaterLog::WriteValue(2, "App launched is (UTF8)=>", commandLine);
  uint32_t error = 0;
  platform::AtCallOut(platform::CallOut::ProcessStart);
  if (!world.StartProcess(commandLine, error)) {
    // Signed, so a code of 2^31 or more prints as negative: 0x80070005 appears as -2147024891.
    UpdaterLog::WriteText(2, "CreateProcess failed with error code=>",
                          std::to_string(static_cast<int32_t>(error)).c_str());
    return false;
  }
  return true;
}

// A second process that works on the machine's Task Scheduler for the current user.
//   tavrin_child_sched add NAME MINUTES daily|once PROGRAM   start MINUTES from now (the library's
//                                                             clock), "-mode=scheduled"
//   tavrin_child_sched remove NAME
//   tavrin_child_sched present NAME
//   tavrin_child_sched due NAME
// Exit code: 100 when the operation returned true, plus the error cell (every code is below 100).
//   tavrin_child_sched facts -        exit code 1 for Vista or later, plus 2 for an administrator
#include <cstdlib>
#include <string>

#include "platform/SystemFacts.h"
#include "platform/Text.h"
#include "scheduler/SchedulerTestSupport.h"
#include "scheduler/TaskScheduler.h"

int main(int argc, char** argv) {
  if (argc < 3) return 255;
  std::string operation = argv[1];
  // The facts that choose the scheduler generation, as this process sees them.
  if (operation == "facts") return (IsVistaOrLater() ? 1 : 0) + (IsUserAdmin() ? 2 : 0);
  WideString name = Utf8ToWide(argv[2]);
  uint32_t cell = 0;
  bool result = false;
  if (operation == "add" && argc >= 6) {
    const char* const arguments[] = {"-mode=scheduled", nullptr};
    result = AddTaskToScheduler(&cell, name, schedtest::StartingIn(std::atoi(argv[3])), argv[5],
                                arguments, std::string(argv[4]) == "once");
  } else if (operation == "remove") {
    result = RemoveCurrentUserTask(&cell, name);
  } else if (operation == "present") {
    result = IsTaskPresentForUser(&cell, name);
  } else if (operation == "due") {
    result = IsAnyTaskScheduledForGivenPeriod(&cell, name);
  } else {
    return 255;
  }
  return (result ? 100 : 0) + static_cast<int>(cell);
}

// A second process that asks the machine's Task Scheduler about a task of the current user.
//   tavrin_child_sched present NAME   exit 100 when present, else the error cell
//   tavrin_child_sched due NAME       exit 100 when it runs within 30 minutes, else the cell
#include <string>

#include "platform/Text.h"
#include "scheduler/TaskScheduler.h"

int main(int argc, char** argv) {
  if (argc < 3) return 64;
  std::string question = argv[1];
  WideString name = Utf8ToWide(argv[2]);
  uint32_t cell = 0;
  bool yes = false;
  if (question == "present") {
    yes = IsTaskPresentForUser(&cell, name);
  } else if (question == "due") {
    yes = IsAnyTaskScheduledForGivenPeriod(&cell, name);
  } else {
    return 64;
  }
  return yes ? 100 : static_cast<int>(cell);
}

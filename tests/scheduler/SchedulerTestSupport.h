// What the tests of the machine's scheduler share with their second process.
#pragma once

#include <boost/date_time/posix_time/posix_time.hpp>

#include "scheduler/LocalNow.h"
#include "scheduler/TaskScheduler.h"

namespace schedtest {

// A start the given minutes after now, by the clock the library itself reads.
inline TaskSchedule StartingIn(int minutes) {
  boost::posix_time::ptime start = scheduler::LocalNow() + boost::posix_time::minutes(minutes);
  return TaskSchedule{static_cast<int32_t>(start.time_of_day().hours()),
                      static_cast<int32_t>(start.time_of_day().minutes()), start.date().day(),
                      start.date().month(), start.date().year()};
}

}  // namespace schedtest

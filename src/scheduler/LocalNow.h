// The local clock as the scheduler code compares times: to the second, as a Boost time.
#pragma once

#include <boost/date_time/posix_time/ptime.hpp>

namespace scheduler {

boost::posix_time::ptime LocalNow();

}  // namespace scheduler

/*
 * Binds the scheduler operations to the real machine through one shared SchedulerPlatform, whose
 * functions ask the system for user, version, schedulers and local time and whose log forwards to
 * UpdaterLog.
 */
#include <boost/date_time/posix_time/posix_time.hpp>

#include "log/UpdaterLog.h"
#include "platform/LocalClock.h"
#include "platform/NoDestructor.h"
#include "scheduler/LocalNow.h"
#include "scheduler/SchedulerInterfaces.h"

namespace scheduler {

namespace {

class UpdaterWorkerLog final : public WorkerLog {
 public:
  void Write(int level, const std::string& message) override { UpdaterLog::Write(level, message); }
  void WriteNumber(int level, const std::string& name, uint32_t number) override {
    UpdaterLog::WriteNumber(level, name, number);
  }
};

}  // namespace

boost::posix_time::ptime LocalNow() {
  platform::LocalDateTime now = platform::GetLocalDateTime();
  // Date and time come from the single reading above, so they agree even across midnight; a date
  // outside the calendar makes the constructor throw.
  return boost::posix_time::ptime(boost::gregorian::date(static_cast<unsigned short>(now.year),
                                                         static_cast<unsigned short>(now.month),
                                                         static_cast<unsigned short>(now.day)),
                                  boost::posix_time::hours(now.hour) +
                                      boost::posix_time::minutes(now.minute) +
                                      boost::posix_time::seconds(now.second));
}

const SchedulerPlatform& SystemSchedulerPlatform() {
  // The first call builds the object, once even when threads race for it, and later calls return
  // the same one.
  static const platform::NoDestructor<SchedulerPlatform> machine([] {
    SchedulerPlatform made;
    made.queryWorkstationUser = &platform::QueryWorkstationUser;
    made.isVistaOrLater = &IsVistaOrLater;
    made.openV1 = &OpenSystemSchedulerV1;
    made.openV2 = &OpenSystemServiceV2;
    made.localNow = &LocalNow;
    // Copies of the platform share this log; RunWorker puts the caller's buffer in its place.
    made.log = std::make_shared<UpdaterWorkerLog>();
    return made;
  }());
  return *machine;
}

}  // namespace scheduler

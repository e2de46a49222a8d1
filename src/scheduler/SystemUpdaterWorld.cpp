/*
 * Supplies the UpdaterWorld that acts on the real system, one shared object that keeps no state
 * and forwards each request to the preferences, enablement, scheduler or process code.
 */
#include "enablement/UpdaterEnablement.h"
#include "platform/NoDestructor.h"
#include "platform/Process.h"
#include "prefs/NovraUpdaterPrefs.h"
#include "scheduler/SchedulerInterfaces.h"
#include "scheduler/UpdaterWorld.h"

namespace {

class SystemWorld final : public UpdaterWorld {
 public:
  NovraUpdaterPrefs& Prefs() override { return NovraUpdaterPrefs::Instance(); }
  bool IsUpdaterEnabled(uint32_t* status, uint32_t* outUpdaterEnabled) override {
    // The leading :: selects the free function; without it the name would find this method.
    return ::IsUpdaterEnabled(status, outUpdaterEnabled);
  }
  const scheduler::SchedulerPlatform& Scheduler() override {
    return scheduler::SystemSchedulerPlatform();
  }
  bool StartProcess(const std::string& commandLine, uint32_t& error) override {
    return platform::StartDetachedProcess(commandLine, error);
  }
};

}  // namespace

UpdaterWorld& SystemUpdaterWorld() {
  static platform::NoDestructor<SystemWorld> world;
  return *world;
}

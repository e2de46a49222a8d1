// The C boundary. Every export runs under the export lock and catches everything, so calls
// from several threads run one at a time and no exception reaches the host.
#include <type_traits>

#include "api/LibrarySession.h"
#include "enablement/UpdaterEnablement.h"
#include "notifier/NotifierLaunch.h"
#include "scheduler/UpdaterTasks.h"
#include "tavrin/tavrin.h"

extern "C" {

TAVRIN_API int32_t TAVRIN_CALL TavrinGetLEIDList(uint32_t* status) {
  return RunExport(status, [](uint32_t* local) { return EnsureUpdaterTasks(local); });
}

TAVRIN_API void TAVRIN_CALL TavrinGetLibVersion(uint32_t* status, uint32_t* major, uint32_t* minor,
                                                uint32_t* micro, char** buildText) {
  RunExport(status, [&](uint32_t* local) {
    ReportLibVersion(local, major, minor, micro, buildText);
    return true;
  });
}

TAVRIN_API int32_t TAVRIN_CALL TavrinIsUpdaterEnabled(uint32_t* status,
                                                      uint32_t* outUpdaterEnabled) {
  return RunExport(status,
                   [&](uint32_t* local) { return IsUpdaterEnabled(local, outUpdaterEnabled); });
}

TAVRIN_API int32_t TAVRIN_CALL TavrinLaunchKRONotifierOnQuitIfReqd(uint32_t* status) {
  return RunExport(status, [](uint32_t* local) { return LaunchNotifierOnQuitIfRequired(local); });
}

TAVRIN_API int32_t TAVRIN_CALL TavrinRelease(void) {
  try {
    std::lock_guard<std::recursive_mutex> hold(ExportLock());
    ExportFrame frame;
    // The session of a call still running on this thread is not ended under it.
    if (frame.Nested()) return 0;
    return EndLibrarySession();
  } catch (...) {
    return 0;
  }
}

}  // extern "C"

namespace {

// The shapes that the table of exports names, checked against the functions above.
using Status = int32_t(uint32_t*);
using StatusAndFlag = int32_t(uint32_t*, uint32_t*);
using Version = void(uint32_t*, uint32_t*, uint32_t*, uint32_t*, char**);
using NoArguments = int32_t();

#define TAVRIN_EXPORT(Ordinal, Name, Shape)            \
  static_assert(std::is_same_v<decltype(Name), Shape>, \
                #Name " is not of the shape its row of the table of exports gives");
#include "api/ExportTable.def"

}  // namespace

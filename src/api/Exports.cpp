// The C boundary. The workers arrive with their subsystems; until then the calls report
// that the operation did not complete.
#include "tavrin/tavrin.h"

extern "C" {

TAVRIN_API int32_t TAVRIN_CALL TavrinGetLEIDList(uint32_t* status) {
  if (status) *status = TAVRIN_STATUS_EXCEPTION;
  return 0;
}

TAVRIN_API void TAVRIN_CALL TavrinGetLibVersion(uint32_t* status, uint32_t*, uint32_t*, uint32_t*,
                                                char**) {
  if (status) *status = TAVRIN_STATUS_EXCEPTION;
}

TAVRIN_API int32_t TAVRIN_CALL TavrinIsUpdaterEnabled(uint32_t* status, uint32_t*) {
  if (status) *status = TAVRIN_STATUS_EXCEPTION;
  return 0;
}

TAVRIN_API int32_t TAVRIN_CALL TavrinLaunchKRONotifierOnQuitIfReqd(uint32_t* status) {
  if (status) *status = TAVRIN_STATUS_EXCEPTION;
  return 0;
}

TAVRIN_API int32_t TAVRIN_CALL TavrinRelease(void) { return 1; }

}  // extern "C"

#include "enablement/UpdaterEnablement.h"

#include "tavrin/tavrin.h"

bool IsUpdaterEnabled(uint32_t* status, uint32_t* outUpdaterEnabled) {
  *status = TAVRIN_STATUS_EXCEPTION;
  return false;
}

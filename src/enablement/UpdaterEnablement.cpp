#include "enablement/UpdaterEnablement.h"

#include <stdexcept>
#include <string>

#include "enablement/EnablementFacts.h"
#include "log/UpdaterLog.h"
#include "platform/SystemFacts.h"
#include "tavrin/tavrin.h"

bool IsUpdaterEnabled(uint32_t* status, uint32_t* outUpdaterEnabled) {
  SystemEnablementFacts facts;
  return IsUpdaterEnabled(facts, status, outUpdaterEnabled);
}

bool IsUpdaterEnabled(EnablementFacts& facts, uint32_t* status, uint32_t* outUpdaterEnabled) {
  UpdaterLog::Write(3, "Tavrin : Stepped into << TavrinIsUpdaterEnabled >> call.");
  if (outUpdaterEnabled == nullptr) {
    *status = TAVRIN_STATUS_NULL_OUT_ENABLED;
    UpdaterLog::Write(2, "Tavrin : Warning - Null Pointer passed for outUpdaterEnabled pointer.");
    return false;
  }
  *status = TAVRIN_STATUS_OK;
  *outUpdaterEnabled = 1;
  bool result = true;
  try {
    bool suppressed = false;
    if (!facts.GetSuppressed(suppressed)) {
      UpdaterLog::Write(2, "Error: TavrinIsUpdaterSuppressed - Failed to get admin preferences "
                           "for updater suppression");
      throw std::runtime_error("Failed to get admin preferences for updater suppression");
    }
    if (suppressed) {
      UpdaterLog::Write(3, "TavrinIsUpdaterSuppressed : UpdaterIsSuppressed.");
      *status = TAVRIN_STATUS_SUPPRESSED;
      *outUpdaterEnabled = 0;
    } else {
      UpdaterLog::Write(3, "Updater is not suppressed.. Chekcing for Vista if UAC is disblaed "
                           "for non-admin users");
      bool uacRuleApplies = false;
      if (ParseVersion(facts.GetOSVersionString())[0] >= 6 && !facts.IsUserAdmin()) {
        UpdaterLog::Write(3, "Non-admin user on Vista.. Checking for UAC now..");
        uacRuleApplies = !facts.IsUACEnabled();
      }
      if (uacRuleApplies) {
        UpdaterLog::Write(3, "UAC is disbled.");
        *status = TAVRIN_STATUS_NOT_ADMIN_UAC_OFF;
        *outUpdaterEnabled = 0;
        UpdaterLog::Write(3, "TavrinIsUpdaterSuppressed : Updater Is Disabled.");
        result = false;
      } else {
        UpdaterLog::Write(3, "TavrinIsUpdaterSuppressed : Updater Is Enabled.");
        *outUpdaterEnabled = 1;
      }
    }
  } catch (...) {
    // What went wrong is not logged; the caller sees status 1 and the flag as it stood.
    *status = TAVRIN_STATUS_EXCEPTION;
    result = false;
  }
  UpdaterLog::WriteNumber(
      3, "Tavrin : Returning from << TavrinIsUpdaterEnabled >> call with return value - ",
      result ? 1 : 0);
  return result;
}

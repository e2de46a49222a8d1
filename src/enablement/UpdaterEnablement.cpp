/*
 * Turns up to four facts about the machine into one verdict, then spreads it over the export's
 * status, flag and return value. The two-argument IsUpdaterEnabled supplies the machine's own
 * facts, the three-argument one writes the verdict out, and DecideEnablement does the asking and
 * the logging. A fact that throws ends in the same verdict path as one that reports failure.
 */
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

// status is written without a null check; RunExport passes the address of its own local, so the
// export meets this even when the host passes null.
bool IsUpdaterEnabled(EnablementFacts& facts, uint32_t* status, uint32_t* outUpdaterEnabled) {
  const EnablementVerdict verdict = DecideEnablement(facts, outUpdaterEnabled != nullptr);
  *status = verdict.status;
  if (outUpdaterEnabled != nullptr) *outUpdaterEnabled = verdict.enabled;
  return verdict.result;
}

EnablementVerdict DecideEnablement(EnablementFacts& facts, bool haveOut) {
  EnablementVerdict verdict;
  UpdaterLog::Write(3, "Tavrin : Stepped into << TavrinIsUpdaterEnabled >> call.");
  if (!haveOut) {
    verdict.rule = EnablementRule::NullOutEnabled;
    verdict.status = TAVRIN_STATUS_NULL_OUT_ENABLED;
    UpdaterLog::Write(2, "Tavrin : Warning - Null Pointer passed for outUpdaterEnabled pointer.");
    return verdict;
  }
  // The outcome starts as enabled and successful, so a fact that cannot be had still leaves the
  // flag at 1, with status 1 and a false result.
  verdict.result = true;
  verdict.status = TAVRIN_STATUS_OK;
  verdict.enabled = 1;
  try {
    // Each step is recorded before its fact is asked, so that after a throw the verdict names the
    // fact that failed.
    verdict.step = EnablementStep::Suppressed;
    bool suppressed = false;
    if (!facts.GetSuppressed(suppressed)) {
      UpdaterLog::Write(2,
                        "Error: TavrinIsUpdaterSuppressed - Failed to get admin preferences "
                        "for updater suppression");
      throw std::runtime_error("Failed to get admin preferences for updater suppression");
    }
    verdict.suppressed = suppressed;
    if (suppressed) {
      UpdaterLog::Write(3, "TavrinIsUpdaterSuppressed : UpdaterIsSuppressed.");
      // The result stays true here: a suppressed updater gives return value 1, status 27 and flag
      // 0.
      verdict.rule = EnablementRule::Suppressed;
      verdict.status = TAVRIN_STATUS_SUPPRESSED;
      verdict.enabled = 0;
    } else {
      UpdaterLog::Write(3,
                        "Updater is not suppressed.. Chekcing for Vista if UAC is disblaed "
                        "for non-admin users");
      bool uacRuleApplies = false;
      verdict.step = EnablementStep::OSVersion;
      verdict.osVersion = facts.GetOSVersionString();
      // A first number of 5 skips the administrator and UAC questions and ends in NoneApplies; 6
      // or more goes on to them.
      if (ParseVersion(*verdict.osVersion)[0] >= 6) {
        verdict.step = EnablementStep::Administrator;
        verdict.administrator = facts.IsUserAdmin();
        if (!*verdict.administrator) {
          UpdaterLog::Write(3, "Non-admin user on Vista.. Checking for UAC now..");
          verdict.step = EnablementStep::UAC;
          verdict.uacEnabled = facts.IsUACEnabled();
          uacRuleApplies = !*verdict.uacEnabled;
        }
      }
      if (uacRuleApplies) {
        UpdaterLog::Write(3, "UAC is disbled.");
        verdict.rule = EnablementRule::NotAdminUacOff;
        verdict.status = TAVRIN_STATUS_NOT_ADMIN_UAC_OFF;
        verdict.enabled = 0;
        UpdaterLog::Write(3, "TavrinIsUpdaterSuppressed : Updater Is Disabled.");
        // Unlike suppression, this rule also turns the return value to 0.
        verdict.result = false;
      } else {
        UpdaterLog::Write(3, "TavrinIsUpdaterSuppressed : Updater Is Enabled.");
        verdict.rule = EnablementRule::NoneApplies;
        verdict.enabled = 1;
      }
    }
  } catch (...) {
    // What went wrong is not logged; the caller sees status 1 and the flag as it stood.
    verdict.rule = EnablementRule::Incomplete;
    verdict.status = TAVRIN_STATUS_EXCEPTION;
    verdict.result = false;
  }
  UpdaterLog::WriteNumber(
      3, "Tavrin : Returning from << TavrinIsUpdaterEnabled >> call with return value - ",
      verdict.result ? 1 : 0);
  return verdict;
}

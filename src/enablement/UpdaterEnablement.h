// Whether the updater may run for the current user: not when the machine's administrator
// suppressed it, and not for a non-administrator on Vista or later while UAC is off.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class EnablementFacts;

// Which rule decided.
enum class EnablementRule {
  NullOutEnabled,  // no place for the answer: status 26, nothing asked
  Suppressed,      // the machine's administrator suppressed the updater: status 27
  NotAdminUacOff,  // a non-administrator on Vista or later with UAC off: status 28
  NoneApplies,     // neither rule stops the updater: status 0
  Incomplete,      // a fact could not be had, at the step named: status 1
};

// The facts of the decision, in the order it asks them.
enum class EnablementStep { Suppressed, OSVersion, Administrator, UAC };

struct EnablementVerdict {
  EnablementRule rule = EnablementRule::Incomplete;
  bool result = false;
  uint32_t status = 0;
  uint32_t enabled = 1;  // what *outUpdaterEnabled is given; unwritten with NullOutEnabled
  EnablementStep step = EnablementStep::Suppressed;  // the last fact asked
  // The answers the decision went by; empty for a fact it did not ask or did not get.
  std::optional<bool> suppressed;
  std::optional<std::string> osVersion;
  std::optional<bool> administrator;
  std::optional<bool> uacEnabled;
};

// The decision on the facts given, logged as the export logs it: suppression first, then
// the OS version, then administrator membership, then the UAC value, each asked only when
// the one before let the decision go on. haveOut is false when the caller gave no place
// for the answer.
EnablementVerdict DecideEnablement(EnablementFacts& facts, bool haveOut);

// The worker behind TavrinIsUpdaterEnabled, on the machine's own facts. Writes *status on
// every path (0, 1, 26, 27 or 28) and *outUpdaterEnabled unless it is null. True when the
// decision was made and did not end in the UAC rule.
bool IsUpdaterEnabled(uint32_t* status, uint32_t* outUpdaterEnabled);

// The same decision on the facts given, its verdict written to the caller's places.
bool IsUpdaterEnabled(EnablementFacts& facts, uint32_t* status, uint32_t* outUpdaterEnabled);

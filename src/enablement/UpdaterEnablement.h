// Whether the updater may run for the current user: not when the machine's administrator
// suppressed it, and not for a non-administrator on Vista or later while UAC is off.
#pragma once

#include <cstdint>

class EnablementFacts;

// The worker behind TavrinIsUpdaterEnabled, on the machine's own facts. Writes *status on
// every path (0, 1, 26, 27 or 28) and *outUpdaterEnabled unless it is null. True when the
// decision was made and did not end in the UAC rule.
bool IsUpdaterEnabled(uint32_t* status, uint32_t* outUpdaterEnabled);

// The same decision on the facts given: suppression first, then the OS version, then
// administrator membership, then the UAC value, each asked only when the one before let
// the decision go on.
bool IsUpdaterEnabled(EnablementFacts& facts, uint32_t* status, uint32_t* outUpdaterEnabled);

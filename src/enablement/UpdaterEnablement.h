// Whether the updater may run for the current user: not when the machine's administrator
// suppressed it, and not for a non-administrator on Vista or later while UAC is off.
#pragma once

#include <cstdint>

// Writes *status on every path (0, 1, 26, 27 or 28) and *outUpdaterEnabled unless it is
// null. True when the decision was made and did not end in the UAC rule.
bool IsUpdaterEnabled(uint32_t* status, uint32_t* outUpdaterEnabled);

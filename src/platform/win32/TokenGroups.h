// The token-group rule behind IsUserAdmin on Vista and later, apart from the token itself.
#pragma once

#include "platform/win32/WindowsHeaders.h"

namespace platform {

// True when one of the groups is the local Administrators group, whatever its attributes:
// a group that User Account Control made deny-only still counts.
bool TokenGroupsIncludeAdministrators(const TOKEN_GROUPS& groups);

}  // namespace platform

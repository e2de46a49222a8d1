// Facts about the machine and the current user, computed afresh at every call.
// Under Windows they come from the system; the stand-in reads them from the environment:
//   TAVRIN_OS_VERSION     OS version text as GetVersionExW gives it (default 6.1.7601)
//   TAVRIN_USER_IS_ADMIN  1 for a member of the Administrators group, 0 if not (default 1)
//   TAVRIN_ENABLE_LUA     the "EnableLUA" value as a decimal number, or "missing" (default 1)
//   TAVRIN_LOGON_DOMAIN   the workstation user's logon domain (default the host name in capitals)
//   TAVRIN_USER_NAME      the workstation user name (default the login name)
#pragma once

#include <array>
#include <cstdint>
#include <string>

// major.minor.build, empty when the system cannot tell.
std::string GetOSVersionString();

// Splits version text at any of " ,.-" into four components, 0 where the text has none.
// Throws std::runtime_error("Unable to parse version") on an empty or non-numeric token
// before a separator; the last token only counts when it converts.
std::array<int32_t, 4> ParseVersion(const std::string& text);

bool IsVistaOrLater();

// On Vista and later a deny-only Administrators group still counts, and a failure to read
// the token gives true; before Vista membership is asked directly and failure gives false.
bool IsUserAdmin();

// True only when "EnableLUA" can be read and is non-zero.
bool IsUACEnabled();

namespace platform {

// What one NetWkstaUserGetInfo level 1 call gives. A call may succeed without a buffer;
// then both parts stay empty.
struct WorkstationUser {
  std::string userName;
  std::string logonDomain;
};

// One query of the workstation user; 0 on success, else the system's error code.
uint32_t QueryWorkstationUser(WorkstationUser& out);

}  // namespace platform

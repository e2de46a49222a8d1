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
#include <functional>
#include <string>

// major.minor.build, empty when the system cannot tell.
std::string GetOSVersionString();

// Splits version text at any of " ,.-" into four components, 0 where the text has none.
// Throws std::runtime_error("Unable to parse version") on an empty or non-numeric token
// before a separator; the last token only counts when it converts.
std::array<int32_t, 4> ParseVersion(const std::string& text);

bool IsVistaOrLater();

// Whether the current process's user counts as an administrator, by the rule of the system's
// generation (see platform::AdministratorRules).
bool IsUserAdmin();

// True only when "EnableLUA" can be read and is non-zero.
bool IsUACEnabled();

namespace platform {

// The two administrator rules of the OS layer. On Vista and later the token's group list is
// read: a deny-only Administrators group still counts, and a failure gives true. Before Vista
// membership is asked of the token directly, and a failure gives false.
bool ProcessTokenListsAdministrators();
bool CheckAdministratorsMembership();

// What the choice between the two rules takes from the machine; the system's by default.
struct AdministratorRules {
  std::function<bool()> isVistaOrLater = &::IsVistaOrLater;
  std::function<bool()> tokenListsAdministrators = &ProcessTokenListsAdministrators;
  std::function<bool()> administratorsMembership = &CheckAdministratorsMembership;
};

// The token's group list on Vista and later, membership before; only the chosen rule is asked.
// A malformed OS version throws, as IsVistaOrLater does.
bool IsUserAdmin(const AdministratorRules& machine);

// What one NetWkstaUserGetInfo level 1 call gives. A call may succeed without a buffer;
// then both parts stay empty.
struct WorkstationUser {
  std::string userName;
  std::string logonDomain;
};

// One query of the workstation user; 0 on success, else the system's error code.
uint32_t QueryWorkstationUser(WorkstationUser& out);

}  // namespace platform

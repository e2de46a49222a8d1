// The stand-in's machine facts: every one comes from an environment variable (SystemFacts.h),
// so that a test or a person can play any machine without a code path of its own.
#include "platform/SystemFacts.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/posix/Posix.h"

namespace {

constexpr char kDefaultOSVersion[] = "6.1.7601";

std::string HostNameInCapitals() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return std::string();
  std::string host = name;
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return host;
}

// The stand-in's user is an administrator or not, whichever rule asks. Every enablement
// decision asks, so the variable is read in place, without the strings of a fallback text.
bool UserIsAdministrator() {
  const char* value = platform::EnvironmentValue("TAVRIN_USER_IS_ADMIN");
  return value == nullptr || std::strcmp(value, "0") != 0;
}

std::string LoginName() {
  if (const passwd* entry = getpwuid(getuid())) return entry->pw_name;
  return std::string();
}

}  // namespace

// Read in place too: every enablement decision asks.
std::string GetOSVersionString() {
  const char* value = platform::EnvironmentValue("TAVRIN_OS_VERSION");
  return value != nullptr ? value : kDefaultOSVersion;
}

bool IsUACEnabled() {
  std::string value = platform::EnvironmentOr("TAVRIN_ENABLE_LUA", "1");
  if (value == "missing") return false;
  char* end = nullptr;
  unsigned long number = std::strtoul(value.c_str(), &end, 10);
  // Text that is no number plays a value that cannot be read as 4 bytes.
  if (end == value.c_str() || *end != '\0') return false;
  return static_cast<uint32_t>(number) != 0;
}

namespace platform {

bool ProcessTokenListsAdministrators() { return UserIsAdministrator(); }

bool CheckAdministratorsMembership() { return UserIsAdministrator(); }

uint32_t QueryWorkstationUser(WorkstationUser& out) {
  out.userName = EnvironmentOr("TAVRIN_USER_NAME", LoginName());
  out.logonDomain = EnvironmentOr("TAVRIN_LOGON_DOMAIN", HostNameInCapitals());
  return 0;
}

}  // namespace platform

/*
 * Answers questions about the Windows version, User Account Control, administrator rights and the
 * logged-on user. The two administrator checks differ: one searches the process token's group list
 * and answers true when it cannot tell, the other asks Windows about effective membership and
 * answers false. Both compare against the SID that AdministratorsSid allocates and frees at the
 * end of its scope.
 */
#include "platform/SystemFacts.h"

#include "platform/win32/WindowsHeaders.h"
#include "platform/win32/TokenGroups.h"

#include <lm.h>
#include <shlwapi.h>

#include <sstream>

namespace {

constexpr DWORD kTokenGroupsBufferBytes = 4096;

// The well-known SID of the local Administrators group, freed with FreeSid.
class AdministratorsSid {
 public:
  // The two sub-authorities make S-1-5-32-544. A failed allocation leaves a null pointer, which
  // callers have to test before using it.
  AdministratorsSid() {
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    if (!AllocateAndInitializeSid(&ntAuthority, /*nSubAuthorityCount=*/2,
                                  SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0,
                                  0, 0, &sid_)) {
      sid_ = nullptr;
    }
  }
  ~AdministratorsSid() {
    if (sid_) FreeSid(sid_);
  }
  AdministratorsSid(const AdministratorsSid&) = delete;
  AdministratorsSid& operator=(const AdministratorsSid&) = delete;
  PSID Get() const { return sid_; }

 private:
  PSID sid_ = nullptr;
};

}  // namespace

std::string GetOSVersionString() {
  OSVERSIONINFOW info = {};
  info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
  static_assert(sizeof(OSVERSIONINFOW) == 276, "GetVersionExW expects the 276-byte structure");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // A failed query gives an empty string; a successful one gives text such as 6.1.7601.
  if (!GetVersionExW(&info)) return std::string();
#pragma GCC diagnostic pop
  std::ostringstream text;
  text << info.dwMajorVersion << "." << info.dwMinorVersion << "." << info.dwBuildNumber;
  return text.str();
}

bool IsUACEnabled() {
  DWORD type = 0;
  DWORD data = 0;
  DWORD size = sizeof(data);
  LSTATUS status = SHGetValueW(HKEY_LOCAL_MACHINE,
                               L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System",
                               L"EnableLUA", &type, &data, &size);
  // A value that is missing or cannot be read counts as disabled.
  return status == ERROR_SUCCESS && data != 0;
}

namespace platform {

bool ProcessTokenListsAdministrators() {
  HANDLE rawToken = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_READ, &rawToken)) return true;
  ScopedHandle token(rawToken);
  // TOKEN_GROUPS ends in an array of variable length, so the call needs raw, aligned storage. A
  // list that exceeds 4096 bytes makes it fail, which answers true below.
  alignas(TOKEN_GROUPS) BYTE buffer[kTokenGroupsBufferBytes];
  DWORD needed = 0;
  BOOL read = GetTokenInformation(token.Get(), TokenGroups, buffer, sizeof(buffer), &needed);
  token.Reset();
  if (!read) return true;
  return TokenGroupsIncludeAdministrators(*reinterpret_cast<const TOKEN_GROUPS*>(buffer));
}

bool CheckAdministratorsMembership() {
  AdministratorsSid administrators;
  if (!administrators.Get()) return false;
  BOOL member = FALSE;
  // A null handle means the calling thread's impersonation token, or else the process's. Only an
  // enabled group counts, so a deny-only Administrators entry gives false here but true in
  // TokenGroupsIncludeAdministrators.
  if (!CheckTokenMembership(/*TokenHandle=*/nullptr, administrators.Get(), &member)) return false;
  return member != FALSE;
}

bool TokenGroupsIncludeAdministrators(const TOKEN_GROUPS& groups) {
  AdministratorsSid administrators;
  // Without the SID nothing can be compared; this rule fails towards administrator.
  if (!administrators.Get()) return true;
  for (DWORD i = 0; i < groups.GroupCount; ++i) {
    if (EqualSid(groups.Groups[i].Sid, administrators.Get())) return true;
  }
  return false;
}

uint32_t QueryWorkstationUser(WorkstationUser& out) {
  // Cleared first, so that a failed query leaves no earlier names behind.
  out = WorkstationUser();
  LPBYTE buffer = nullptr;
  NET_API_STATUS status = NetWkstaUserGetInfo(/*reserved=*/nullptr, /*level=*/1, &buffer);
  if (status == NERR_Success && buffer) {
    const auto* info = reinterpret_cast<const WKSTA_USER_INFO_1*>(buffer);
    out.userName = WideToUtf8(FromWide(info->wkui1_username));
    out.logonDomain = WideToUtf8(FromWide(info->wkui1_logon_domain));
  }
  // The API allocated this buffer; the names have already been copied out as UTF-8.
  if (buffer) NetApiBufferFree(buffer);
  return status;
}

}  // namespace platform

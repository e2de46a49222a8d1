#include "platform/SystemFacts.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "support/WindowsMachine.h"

namespace {

using Version = std::array<int32_t, 4>;

// The machine is played through the layer's own source: the registry under Windows (Wine),
// the environment for the stand-in. An empty value removes "EnableLUA".
#ifdef _WIN32
const char kPolicyKey[] = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

using testsupport::RunReg;

void SetEnableLua(const std::string& value) {
  if (value.empty()) {
    RunReg({"delete", kPolicyKey, "/v", "EnableLUA", "/f"});
  } else {
    ASSERT_EQ(RunReg({"add", kPolicyKey, "/v", "EnableLUA", "/t", "REG_DWORD", "/d", value, "/f"}),
              0);
  }
}
#else
void SetEnableLua(const std::string& value) {
  testsupport::SetEnvironment("TAVRIN_ENABLE_LUA", value.empty() ? "missing" : value);
}
#endif

}  // namespace

TEST(ParseVersion, SplitsAtAnySeparatorAndFillsMissingComponentsWithZero) {
  struct Case {
    const char* text;
    Version expected;
  };
  const Case cases[] = {
      {"10.0.0.1", {10, 0, 0, 1}},
      {"6.1", {6, 1, 0, 0}},
      {"", {0, 0, 0, 0}},
      {"6.1.", {6, 1, 0, 0}},
      {"1-2 3,4", {1, 2, 3, 4}},
      {"6.1.7601", {6, 1, 7601, 0}},
      {"5.x", {5, 0, 0, 0}},
      {"2147483647.0", {2147483647, 0, 0, 0}},
      {"6.1.99999999999", {6, 1, 0, 0}},
      {"1.2.3.4.5", {1, 2, 3, 4}},
      // A component is read as strtoll reads a whole number: white space and a plus sign
      // before it, nothing after it.
      {"+6.1", {6, 1, 0, 0}},
      {"\t6.1", {6, 1, 0, 0}},
      {"6.+1", {6, 1, 0, 0}},
      {"6.1\n", {6, 0, 0, 0}},
      {"6.+", {6, 0, 0, 0}},
      {"006.01", {6, 1, 0, 0}},
      {"2147483648", {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseVersion(c.text), c.expected);
  }
}

TEST(ParseVersion, ThrowsOnAMalformedTokenBeforeASeparator) {
  for (const char* text : {".6", "6..1", "6.x.1", "-1", "a.b", "99999999999.1", " 6", "+.1",
                           "6\t.1", "2147483648.0", "\t.1"}) {
    SCOPED_TRACE(text);
    try {
      ParseVersion(text);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Unable to parse version");
    }
  }
}

TEST(SystemFacts, OSVersionTextIsThreeDecimalNumbers) {
  std::string version = GetOSVersionString();
  Version parsed = ParseVersion(version);
  EXPECT_EQ(version, std::to_string(parsed[0]) + "." + std::to_string(parsed[1]) + "." +
                         std::to_string(parsed[2]));
  EXPECT_EQ(IsVistaOrLater(), parsed[0] >= 6);
}

TEST(SystemFacts, UACIsOnOnlyForAReadableNonZeroEnableLUA) {
  struct Case {
    const char* value;
    bool enabled;
  };
  const Case cases[] = {{"1", true}, {"0", false}, {"", false}, {"7", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.value ? c.value : "missing");
    SetEnableLua(c.value);
    EXPECT_EQ(IsUACEnabled(), c.enabled);
  }
  // Back to the machine's default: 0 under Wine, the stand-in's own default otherwise.
#ifdef _WIN32
  SetEnableLua("0");
#else
  testsupport::SetEnvironment("TAVRIN_ENABLE_LUA", "");
#endif
}

// The choice between the two rules, on a machine of fakes: each rule gives the answer the
// other would not, so that a rule asked on the wrong generation shows.
TEST(IsUserAdmin, VistaAndLaterReadTheTokenGroupsEarlierSystemsAskMembership) {
  struct Case {
    bool vista;
    bool tokenLists;
    bool member;
    bool admin;
    const char* asked;
  };
  const Case cases[] = {
      {true, true, false, true, "groups"},
      {true, false, true, false, "groups"},
      {false, true, false, false, "member"},
      {false, false, true, true, "member"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.vista ? "Vista" : "earlier") + (c.tokenLists ? " listed" : "") +
                 (c.member ? " member" : ""));
    std::vector<std::string> asked;
    platform::AdministratorRules machine;
    machine.isVistaOrLater = [&] { return c.vista; };
    machine.tokenListsAdministrators = [&] {
      asked.push_back("groups");
      return c.tokenLists;
    };
    machine.administratorsMembership = [&] {
      asked.push_back("member");
      return c.member;
    };
    EXPECT_EQ(platform::IsUserAdmin(machine), c.admin);
    EXPECT_EQ(asked, std::vector<std::string>{c.asked});
  }
}

TEST(IsUserAdmin, MalformedOSVersionThrowsBeforeEitherRuleIsAsked) {
  bool asked = false;
  platform::AdministratorRules machine;
  machine.isVistaOrLater = [] { return ParseVersion("6..1")[0] >= 6; };
  machine.tokenListsAdministrators = machine.administratorsMembership = [&] {
    asked = true;
    return true;
  };
  EXPECT_THROW(platform::IsUserAdmin(machine), std::runtime_error);
  EXPECT_FALSE(asked);
}

TEST(SystemFacts, WorkstationUserHasANameAndADomain) {
  platform::WorkstationUser user;
  ASSERT_EQ(platform::QueryWorkstationUser(user), 0u);
  EXPECT_FALSE(user.userName.empty());
  EXPECT_FALSE(user.logonDomain.empty());
}

#ifdef _WIN32
// Wine's token always holds the Administrators group.
TEST(SystemFacts, WineUserIsAnAdministrator) { EXPECT_TRUE(IsUserAdmin()); }

// Before Vista membership is asked of the token directly. Wine plays Windows XP for a
// program named in its AppDefaults, so a second process answers.
TEST(SystemFacts, BeforeVistaTheAdministratorIsFoundThroughTokenMembership) {
  testsupport::ScopedWindowsXp xp("tavrin_child_sched.exe");
  ASSERT_TRUE(xp.Set());
  testsupport::ChildProcess child(testsupport::ProgramPath("tavrin_child_sched"), {"facts", "-"});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.Wait(), 2);  // not Vista, an administrator
}
#else
TEST(SystemFacts, StandInPlaysTheMachineThatTheEnvironmentDescribes) {
  struct Case {
    const char* version;
    const char* admin;
    bool vista;
    bool isAdmin;
  };
  const Case cases[] = {{"5.1.2600", "1", false, true},
                        {"6.0.6000", "0", true, false},
                        {"10.0.19045", "1", true, true},
                        {"5.2.3790", "0", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    testsupport::SetEnvironment("TAVRIN_OS_VERSION", c.version);
    testsupport::SetEnvironment("TAVRIN_USER_IS_ADMIN", c.admin);
    EXPECT_EQ(GetOSVersionString(), c.version);
    EXPECT_EQ(IsVistaOrLater(), c.vista);
    EXPECT_EQ(IsUserAdmin(), c.isAdmin);
  }
  testsupport::SetEnvironment("TAVRIN_OS_VERSION", "");
  testsupport::SetEnvironment("TAVRIN_USER_IS_ADMIN", "");
  testsupport::SetEnvironment("TAVRIN_USER_NAME", "alice");
  testsupport::SetEnvironment("TAVRIN_LOGON_DOMAIN", "CORP");
  platform::WorkstationUser user;
  EXPECT_EQ(platform::QueryWorkstationUser(user), 0u);
  EXPECT_EQ(user.userName, "alice");
  EXPECT_EQ(user.logonDomain, "CORP");
  testsupport::SetEnvironment("TAVRIN_USER_NAME", "");
  testsupport::SetEnvironment("TAVRIN_LOGON_DOMAIN", "");
  EXPECT_EQ(GetOSVersionString(), "6.1.7601");
  EXPECT_TRUE(IsUserAdmin());
}
#endif

#ifdef _WIN32
#include "platform/win32/TokenGroups.h"

TEST(TokenGroupsIncludeAdministrators, CountsTheGroupWhateverItsAttributes) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  PSID users = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS,
                                       0, 0, 0, 0, 0, 0, &administrators));
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS,
                                       0, 0, 0, 0, 0, 0, &users));
  struct Case {
    const char* what;
    std::vector<std::pair<PSID, DWORD>> groups;
    bool admin;
  };
  const Case cases[] = {
      {"no groups", {}, false},
      {"users only", {{users, SE_GROUP_ENABLED}}, false},
      {"enabled administrators",
       {{users, SE_GROUP_ENABLED}, {administrators, SE_GROUP_ENABLED}},
       true},
      {"deny-only administrators",
       {{administrators, SE_GROUP_USE_FOR_DENY_ONLY}, {users, SE_GROUP_ENABLED}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<BYTE> buffer(sizeof(TOKEN_GROUPS) + c.groups.size() * sizeof(SID_AND_ATTRIBUTES));
    auto* groups = reinterpret_cast<TOKEN_GROUPS*>(buffer.data());
    groups->GroupCount = static_cast<DWORD>(c.groups.size());
    for (std::size_t i = 0; i < c.groups.size(); ++i) {
      groups->Groups[i].Sid = c.groups[i].first;
      groups->Groups[i].Attributes = c.groups[i].second;
    }
    EXPECT_EQ(platform::TokenGroupsIncludeAdministrators(*groups), c.admin);
  }
  FreeSid(users);
  FreeSid(administrators);
}
#endif

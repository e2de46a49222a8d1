// The enablement decision's verdict: the rule that decided, the step it stopped at, and the
// answers it went by, for every way the decision ends.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "enablement/FakeEnablementFacts.h"
#include "enablement/UpdaterEnablement.h"

namespace {

using enablementtest::FakeEnablementFacts;

// A machine whose administrator membership cannot be had.
class AdminQueryThrows : public FakeEnablementFacts {
 public:
  bool IsUserAdmin() override {
    FakeEnablementFacts::IsUserAdmin();
    throw std::runtime_error("no token");
  }
};

struct Facts {
  std::optional<bool> suppressed;
  std::optional<std::string> osVersion;
  std::optional<bool> administrator;
  std::optional<bool> uacEnabled;
};

TEST(DecideEnablement, NamesTheRuleThatDecidedAndTheFactsItWentBy) {
  struct Case {
    const char* name;
    std::function<void(FakeEnablementFacts&)> machine;
    bool throwsAtAdmin;
    EnablementRule rule;
    EnablementStep step;
    uint32_t status;
    uint32_t enabled;
    Facts facts;
  } cases[] = {
      {"suppressed",
       [](FakeEnablementFacts& f) { f.suppressed = true; },
       false,
       EnablementRule::Suppressed,
       EnablementStep::Suppressed,
       27,
       0,
       {true, {}, {}, {}}},
      {"administrator on Windows 7",
       [](FakeEnablementFacts&) {},
       false,
       EnablementRule::NoneApplies,
       EnablementStep::Administrator,
       0,
       1,
       {false, "6.1.7601", true, {}}},
      {"non-administrator, UAC off",
       [](FakeEnablementFacts& f) {
         f.userIsAdmin = false;
         f.uacEnabled = false;
       },
       false,
       EnablementRule::NotAdminUacOff,
       EnablementStep::UAC,
       28,
       0,
       {false, "6.1.7601", false, false}},
      {"non-administrator, UAC on",
       [](FakeEnablementFacts& f) { f.userIsAdmin = false; },
       false,
       EnablementRule::NoneApplies,
       EnablementStep::UAC,
       0,
       1,
       {false, "6.1.7601", false, true}},
      {"before Vista, nothing more is asked",
       [](FakeEnablementFacts& f) {
         f.osVersion = "5.1.2600";
         f.userIsAdmin = false;
       },
       false,
       EnablementRule::NoneApplies,
       EnablementStep::OSVersion,
       0,
       1,
       {false, "5.1.2600", {}, {}}},
      {"admin file unreadable",
       [](FakeEnablementFacts& f) { f.suppressedReadable = false; },
       false,
       EnablementRule::Incomplete,
       EnablementStep::Suppressed,
       1,
       1,
       {}},
      {"admin preferences cannot be made",
       [](FakeEnablementFacts& f) { f.suppressedError = "Unable to create file!"; },
       false,
       EnablementRule::Incomplete,
       EnablementStep::Suppressed,
       1,
       1,
       {}},
      {"OS version that does not parse",
       [](FakeEnablementFacts& f) { f.osVersion = "6..1"; },
       false,
       EnablementRule::Incomplete,
       EnablementStep::OSVersion,
       1,
       1,
       {false, "6..1", {}, {}}},
      {"administrator membership cannot be had",
       [](FakeEnablementFacts&) {},
       true,
       EnablementRule::Incomplete,
       EnablementStep::Administrator,
       1,
       1,
       {false, "6.1.7601", {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnablementFacts plain;
    AdminQueryThrows throwing;
    FakeEnablementFacts& facts = c.throwsAtAdmin ? throwing : plain;
    c.machine(facts);
    const EnablementVerdict verdict = DecideEnablement(facts, /*haveOut=*/true);
    EXPECT_EQ(verdict.rule, c.rule);
    EXPECT_EQ(verdict.step, c.step);
    EXPECT_EQ(verdict.status, c.status);
    EXPECT_EQ(verdict.enabled, c.enabled);
    EXPECT_EQ(verdict.result, c.status == 0 || c.status == 27);
    EXPECT_EQ(verdict.suppressed, c.facts.suppressed);
    EXPECT_EQ(verdict.osVersion, c.facts.osVersion);
    EXPECT_EQ(verdict.administrator, c.facts.administrator);
    EXPECT_EQ(verdict.uacEnabled, c.facts.uacEnabled);

    // The export's worker writes exactly what the verdict holds.
    FakeEnablementFacts again;
    AdminQueryThrows againThrowing;
    FakeEnablementFacts& same = c.throwsAtAdmin ? againThrowing : again;
    c.machine(same);
    uint32_t status = 0xDEADBEEF;
    uint32_t enabled = 0xDEADBEEF;
    EXPECT_EQ(IsUpdaterEnabled(same, &status, &enabled), verdict.result);
    EXPECT_EQ(status, verdict.status);
    EXPECT_EQ(enabled, verdict.enabled);
  }
}

TEST(DecideEnablement, WithoutAPlaceForTheAnswerAsksNothing) {
  FakeEnablementFacts facts;
  const EnablementVerdict verdict = DecideEnablement(facts, /*haveOut=*/false);
  EXPECT_EQ(verdict.rule, EnablementRule::NullOutEnabled);
  EXPECT_EQ(verdict.status, 26u);
  EXPECT_FALSE(verdict.result);
  EXPECT_TRUE(facts.asked.empty());
  EXPECT_FALSE(verdict.suppressed.has_value());
}

}  // namespace

// The missed-check rule: the last check, the check period and the clock.
#include "scheduler/MissedCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "prefs/ConvertValue.h"
#include "scheduler/ScheduledChecksTestSupport.h"

namespace {

using checkstest::LogEntry;

struct Case {
  const char* lastCheck;  // null: no LastDateCheck element
  const char* frequency;  // null: no UpdaterPrefSchedCheckFreq element (0, a day)
  const char* now;
  bool missed;
  const char* logged;  // the one line logged at level 2, if any
};

class MissedCheckTest : public checkstest::ScheduledChecksTest {
 protected:
  // Evaluates the rule once on a fresh machine state; what it stored is left in the file.
  bool Evaluate(const Case& c) {
    std::string elements;
    if (c.lastCheck)
      elements += std::string("<LastDateCheck>") + c.lastCheck + "</LastDateCheck>\n";
    if (c.frequency) {
      elements += std::string("<UpdaterPrefSchedCheckFreq>") + c.frequency +
                  "</UpdaterPrefSchedCheckFreq>\n";
    }
    WritePrefs(elements);
    SetClock(c.now);
    checkstest::FakeWorld world(/*vista=*/true);
    return IsScheduledCheckMissed(world.Prefs());
  }
};

const Case kCases[] = {
    // No date to go by.
    {nullptr, nullptr, "2024-03-07T10:15", true, nullptr},
    {"", "0", "2024-03-07T10:15", true, nullptr},
    {"2024-03-06", "0", "2024-03-07T10:15", true, nullptr},
    {"T10:15:42", "0", "2024-03-07T10:15", true, nullptr},
    // A day: missed from the same minute of the next day on.
    {"2024-03-06T10:15:42", "0", "2024-03-07T10:15", true, nullptr},
    {"2024-03-06T10:15:42", "0", "2024-03-07T10:14:59", false, nullptr},
    {"2024-03-06T10:15:42", "0", "2024-03-07T11:00", true, nullptr},
    {"2024-03-06T10:15:42", "0", "2024-03-07T09:59", false, nullptr},
    {"2024-03-06T10:15:42", "0", "2024-03-08T00:00", true, nullptr},
    {"2024-03-06T10:15:42", "0", "2024-03-06T23:59", false, nullptr},
    {"2023-12-31T23:59:00", "0", "2024-01-01T23:59", true, nullptr},
    // A week.
    {"2024-03-01T09:00:00", "1", "2024-03-07T23:59", false, nullptr},
    {"2024-03-01T09:00:00", "1", "2024-03-08T08:59", false, nullptr},
    {"2024-03-01T09:00:00", "1", "2024-03-08T09:00", true, nullptr},
    {"2024-03-01T09:00:00", "1", "2024-03-09T00:00", true, nullptr},
    // A calendar month, stepped back as Boost's month iterator steps: on 2024-02-29 the
    // previous due date is 2024-01-31, on 2024-03-30 it is 2024-02-29.
    {"2024-01-31T12:00:00", "4", "2024-02-29T12:00", true, nullptr},
    {"2024-01-31T12:00:00", "4", "2024-02-29T11:59", false, nullptr},
    {"2024-01-30T12:00:00", "4", "2024-02-29T00:00", true, nullptr},
    {"2024-02-29T08:00:00", "4", "2024-03-30T08:00", true, nullptr},
    {"2024-02-29T08:00:00", "4", "2024-03-30T07:59", false, nullptr},
    {"2024-02-29T08:00:00", "4", "2024-03-28T23:59", false, nullptr},
    {"2023-02-28T10:00:00", "4", "2023-03-29T10:00", true, nullptr},
    {"2023-02-28T10:00:00", "4", "2023-03-29T09:59", false, nullptr},
    {"2024-03-31T00:00:00", "4", "2024-04-30T00:00", true, nullptr},
    {"2024-03-30T00:00:00", "4", "2024-04-29T23:59", false, nullptr},
    // Any period value other than 0, 1 and 3 is a month: a week after the check is not enough.
    {"2024-02-06T10:00:00", "2", "2024-03-06T10:00", true, nullptr},
    {"2024-02-06T10:00:00", "2", "2024-03-05T23:59", false, nullptr},
    {"2024-02-06T10:00:00", "7", "2024-03-06T10:00", true, nullptr},
    {"2024-02-06T10:00:00", "7", "2024-03-05T23:59", false, nullptr},
    {"2024-02-06T10:00:00", "-1", "2024-03-05T23:59", false, nullptr},
    {"2024-02-06T10:00:00", "1", "2024-03-05T23:59", true, nullptr},
    // Never, once the text holds a date and a three-part time.
    {"2000-01-01T00:00:00", "3", "2024-03-07T10:15", false, nullptr},
    {"", "3", "2024-03-07T10:15", true, nullptr},
    {"2000-01-01T10:15", "3", "2024-03-07T10:15", true, "Invalid Time 10:15"},
    {"not a date T1:2:3", "3", "2024-03-07T10:15", true, nullptr},
    // A time part without three fields is logged and counts as missed.
    {"2024-03-06T10:15", "0", "2024-03-06T10:16", true, "Invalid Time 10:15"},
    {"2024-03-06T10:15:42:00", "0", "2024-03-06T10:16", true, "Invalid Time 10:15:42:00"},
    {"2024-03-06T", "0", "2024-03-06T10:16", true, "Invalid Time "},
    // The hour and minute are the leading digits of their fields, 0 without any.
    {"2024-03-06Tx:15:00", "0", "2024-03-07T00:15", true, nullptr},
    {"2024-03-06Tx:15:00", "0", "2024-03-07T00:14", false, nullptr},
    {"2024-03-06T 10h:15m:00", "0", "2024-03-07T10:14", false, nullptr},
    {"2024-03-06T 10h:15m:00", "0", "2024-03-07T10:15", true, nullptr},
    // Year, month and day with any of the separators, the month also by its English name.
    {"2024/03/06T10:15:42", "0", "2024-03-07T10:14", false, nullptr},
    {"2024.03.06T10:15:42", "0", "2024-03-07T10:14", false, nullptr},
    {"2024 03 06T10:15:42", "0", "2024-03-07T10:14", false, nullptr},
    {"2024,03,06T10:15:42", "0", "2024-03-07T10:14", false, nullptr},
    {"2024-Mar-06T10:15:42", "0", "2024-03-07T10:14", false, nullptr},
    {"2024-March-06T10:15:42", "0", "2024-03-07T10:14", false, nullptr},
    // Only the first three fields are read; what follows them is not looked at.
    {"2024-03-06 (x)T10:15:42", "0", "2024-03-07T10:14", false, nullptr},
    {"2024-03-06 (x)T10:15:42", "0", "2024-03-07T10:15", true, nullptr},
    {"2024-03-06 +01:00T10:15:42", "0", "2024-03-07T10:14", false, nullptr},
    {"2024-03-06-\xC3\xA9T10:15:42", "0", "2024-03-07T10:14", false, nullptr},
    {"2024-Mar-06,#(x)T10:15:42", "0", "2024-03-07T10:14", false, nullptr},
    {"+2024-+03-06T10:15:42", "0", "2024-03-07T10:14", true, nullptr},
    {"+2024-03-+06T10:15:42", "0", "2024-03-07T10:14", false, nullptr},
    // A field that is read and is neither a number nor a month's name is no date.
    {"2024-03-6xT10:15:42", "0", "2024-03-07T10:14", true, nullptr},
    {"2024-(3)-06T10:15:42", "0", "2024-03-07T10:14", true, nullptr},
    {"2024 \xC3\xA9 06T10:15:42", "0", "2024-03-07T10:14", true, nullptr},
    {"2024-03-0+6T10:15:42", "0", "2024-03-07T10:14", true, nullptr},
    // Dates that cannot be had count as missed, silently.
    {"2024-13-06T10:15:42", "0", "2024-03-07T10:14", true, nullptr},
    {"2024-02-30T10:15:42", "0", "2024-03-07T10:14", true, nullptr},
    {"yesterdayT10:15:42", "0", "2024-03-07T10:14", true, nullptr},
    {"1399-12-31T10:15:42", "0", "2024-03-07T10:14", true, nullptr},
    {"10001-01-01T10:15:42", "0", "2024-03-07T10:14", true, nullptr},
    // A period that cannot be read: no missed check without data.
    {"", "weekly", "2024-03-07T10:15", false, nullptr},
};

}  // namespace

TEST_F(MissedCheckTest, EachLastCheckPeriodAndMomentGivesItsAnswer) {
  BeginLog();
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.lastCheck ? c.lastCheck : "<none>") + " period " +
                 (c.frequency ? c.frequency : "<none>") + " at " + c.now);
    const std::size_t before = Logged().size();
    EXPECT_EQ(Evaluate(c), c.missed);
    std::vector<LogEntry> logged = Logged();
    logged.erase(logged.begin(), logged.begin() + static_cast<std::ptrdiff_t>(before));
    std::vector<LogEntry> expected;
    if (c.logged) expected.push_back({"INFO", c.logged});
    EXPECT_EQ(logged, expected);
    // Only a future date is ever written back.
    EXPECT_EQ(Stored("LastDateCheck"), c.lastCheck ? c.lastCheck : "<none>");
  }
}

TEST_F(MissedCheckTest, AFutureDateBecomesTodaysBareDateAndIsMissedTheNextTime) {
  WritePrefs("<LastDateCheck>2024-03-10T08:00:00</LastDateCheck>\n");
  SetClock("2024-03-07T09:30:00");
  checkstest::FakeWorld world(/*vista=*/true);
  EXPECT_FALSE(IsScheduledCheckMissed(world.Prefs()));
  EXPECT_EQ(Stored("LastDateCheck"), "2024-03-07");
  EXPECT_TRUE(IsScheduledCheckMissed(world.Prefs()));
  EXPECT_EQ(Stored("LastDateCheck"), "2024-03-07");
}

TEST_F(MissedCheckTest, AFutureDateIsRepairedEvenWhenChecksAreNeverMissed) {
  WritePrefs(
      "<UpdaterPrefSchedCheckFreq>3</UpdaterPrefSchedCheckFreq>\n"
      "<LastDateCheck>2031-01-01T00:00:00</LastDateCheck>\n");
  SetClock("2024-02-29T23:59:59");
  checkstest::FakeWorld world(/*vista=*/true);
  EXPECT_FALSE(IsScheduledCheckMissed(world.Prefs()));
  EXPECT_EQ(Stored("LastDateCheck"), "2024-02-29");
}

// LastDateCheck texts that no updater writes: each has its answer, and only a date in the
// future is written back, as today's bare date.
TEST_F(MissedCheckTest, BrokenLastCheckTextsGiveTheirAnswerAndKeepTheirText) {
  const std::string longTime(10000, '9');
  struct BadCase {
    std::string lastCheck;
    bool missed;
    std::string logged;  // the one line logged at level 2, if any
    std::string stored;  // LastDateCheck afterwards; empty: unchanged
  } cases[] = {
      {"2024-02-30T10:00:00", true, "", ""},
      {"9999-12-31T99:99:99", false, "", "2024-03-07"},
      {"T", true, "Invalid Time ", ""},
      {"2024-03-06T", true, "Invalid Time ", ""},
      {std::string(10000, 'x'), true, "", ""},
      {"2024-03-06T" + longTime, true, "Invalid Time " + longTime, ""},
      {std::string(10000, '2') + "T10:00:00", true, "", ""},
      {"2024-03-06T" + std::string(9981, '0') + "10:15:42", false, "", ""},
      // A field whose digits Boost's conversion would overflow on before it refuses them, as
      // the year, the month, the day or behind a second sign; as a fourth field it is not read.
      {"20:2:9#43602T-::915", true, "", ""},
      {"#43602-03-06T10:15:42", true, "", ""},
      {"2024-0#43602-06T10:15:42", true, "", ""},
      {"2024-03-#43602T10:15:42", true, "", ""},
      {"2024-03-++43602T10:15:42", true, "", ""},
      {"2024-03-06-#43602T10:15:42", false, "", ""},
  };
  BeginLog();
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.lastCheck.substr(0, 40));
    const std::size_t before = Logged().size();
    EXPECT_EQ(Evaluate({c.lastCheck.c_str(), "0", "2024-03-07T10:14", false, nullptr}), c.missed);
    std::vector<LogEntry> logged = Logged();
    logged.erase(logged.begin(), logged.begin() + static_cast<std::ptrdiff_t>(before));
    std::vector<LogEntry> expected;
    if (!c.logged.empty()) expected.push_back({"INFO", c.logged});
    EXPECT_EQ(logged, expected);
    EXPECT_EQ(Stored("LastDateCheck"), c.stored.empty() ? c.lastCheck : c.stored);
  }
}

namespace {

namespace pt = boost::posix_time;

pt::ptime At(const std::string& text) {
  const platform::LocalDateTime m = checkstest::Moment(text);
  return pt::ptime(boost::gregorian::date(m.year, m.month, m.day),
                   pt::hours(m.hour) + pt::minutes(m.minute) + pt::seconds(m.second));
}

}  // namespace

// The due minute is the rule's own answer, for every case of the table that reaches the
// period: a missed check has been missed since then, a check not missed will be then, and
// a minute earlier the rule reports no miss.
TEST(MissedCheckRule, TheDueMinuteIsTheFirstAtWhichTheRuleReportsAMiss) {
  int periodCases = 0;
  for (const Case& c : kCases) {
    int frequency = 0;
    if (c.frequency && !vex::ConvertValue(std::string(c.frequency), frequency)) continue;
    const std::string lastCheck = c.lastCheck ? c.lastCheck : "";
    SCOPED_TRACE(lastCheck + " period " + std::to_string(frequency) + " at " + c.now);
    const MissedCheckVerdict verdict = EvaluateScheduledCheck(lastCheck, frequency, At(c.now));
    EXPECT_EQ(verdict.missed, c.missed);
    if (verdict.rule != MissedCheckRule::PeriodOver &&
        verdict.rule != MissedCheckRule::PeriodNotOver) {
      EXPECT_TRUE(verdict.due.is_not_a_date_time());
      continue;
    }
    ++periodCases;
    ASSERT_FALSE(verdict.due.is_not_a_date_time());
    EXPECT_EQ(verdict.missed, At(c.now) >= verdict.due);
    if (!verdict.missed) {
      // The minutes between now and the due minute bring no miss either.
      for (pt::ptime m = At(c.now); m < verdict.due; m += pt::minutes(1)) {
        if (EvaluateScheduledCheck(lastCheck, frequency, m).missed) {
          ADD_FAILURE() << "missed at " << pt::to_iso_extended_string(m);
          break;
        }
      }
    }
    EXPECT_TRUE(EvaluateScheduledCheck(lastCheck, frequency, verdict.due).missed);
    EXPECT_FALSE(EvaluateScheduledCheck(lastCheck, frequency, verdict.due - pt::minutes(1)).missed);
  }
  EXPECT_GT(periodCases, 20);
}

TEST(MissedCheckRule, EachLastCheckIsDueWhenItsPeriodEnds) {
  const struct {
    const char* lastCheck;
    int frequency;
    const char* due;
  } cases[] = {
      {"2024-03-06T10:15:42", 0, "2024-03-07T10:15:00"},
      {"2024-03-01T09:00:00", 1, "2024-03-08T09:00:00"},
      // The month steps back from a month's end to the previous month's end.
      {"2024-01-31T12:00:00", 4, "2024-02-29T12:00:00"},
      {"2024-01-30T12:00:00", 4, "2024-02-29T00:00:00"},
      {"2024-02-29T08:00:00", 4, "2024-03-29T08:00:00"},
      // An hour past the day's end is never reached on the due day: due at the next midnight.
      {"2024-03-06T99:00:00", 0, "2024-03-08T00:00:00"},
      {"2024-03-06T10:75:00", 0, "2024-03-07T11:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lastCheck);
    const MissedCheckVerdict verdict =
        EvaluateScheduledCheck(c.lastCheck, c.frequency, At("2024-03-06T12:00:00"));
    EXPECT_EQ(pt::to_iso_extended_string(verdict.due), c.due);
  }
}

// What a read-only report asks: the repair of a future date is told, not made.
TEST_F(MissedCheckTest, EvaluatingFromThePreferencesReportsTheRepairWithoutMakingIt) {
  WritePrefs("<LastDateCheck>2024-03-10T08:00:00</LastDateCheck>\n");
  const std::string before = testsupport::ReadFileBytes(machine.PrefsFile());
  SetClock("2024-03-07T09:30:00");
  checkstest::FakeWorld world(/*vista=*/true);
  const MissedCheckVerdict verdict = EvaluateScheduledCheck(world.Prefs());
  EXPECT_FALSE(verdict.missed);
  EXPECT_EQ(verdict.rule, MissedCheckRule::PeriodNotOver);
  EXPECT_EQ(verdict.repairedDate, "2024-03-07");
  EXPECT_EQ(pt::to_iso_extended_string(verdict.due), "2024-03-11T08:00:00");
  EXPECT_EQ(testsupport::ReadFileBytes(machine.PrefsFile()), before);
}

#include "platform/LocalClock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>

#include "support/ProcessOutput.h"
#include "support/TestSupport.h"

namespace {

auto Fields(const platform::LocalDateTime& t) {
  return std::make_tuple(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

}  // namespace

TEST(LocalClock, MomentSetForTestingHoldsUntilCleared) {
  platform::LocalDateTime moment{2024, 2, 29, 23, 45, 7};
  platform::SetLocalDateTimeForTesting(&moment);
  EXPECT_EQ(Fields(platform::GetLocalDateTime()), Fields(moment));
  platform::SetLocalDateTimeForTesting(nullptr);
  EXPECT_NE(Fields(platform::GetLocalDateTime()), Fields(moment));
}

#ifndef _WIN32
// The stand-in plays a whole, real moment from TAVRIN_LOCAL_TIME; any other text leaves the
// real clock in place, which is never one of these moments.
TEST(LocalClock, StandInPlaysOnlyAWholeRealMomentFromItsVariable) {
  struct Case {
    const char* text;
    bool played;
    platform::LocalDateTime moment;
  } cases[] = {
      {"2024-02-29T23:45:00", true, {2024, 2, 29, 23, 45, 0}},
      {"2031-12-31T00:00:59", true, {2031, 12, 31, 0, 0, 59}},
      {"2023-02-29T10:00:00", false, {2023, 2, 29, 10, 0, 0}},
      {"2024-04-31T10:00:00", false, {2024, 4, 31, 10, 0, 0}},
      {"2024-03-06T24:00:00", false, {2024, 3, 6, 24, 0, 0}},
      {"2024-03-06 10:00:00", false, {2024, 3, 6, 10, 0, 0}},
      {"2024-03-06T10:00:00Z", false, {2024, 3, 6, 10, 0, 0}},
      {"2024-03-06T10:00", false, {2024, 3, 6, 10, 0, 0}},
  };
  for (const Case& c : cases) {
    testsupport::SetEnvironment("TAVRIN_LOCAL_TIME", c.text);
    if (c.played) {
      EXPECT_EQ(Fields(platform::GetLocalDateTime()), Fields(c.moment)) << c.text;
    } else {
      EXPECT_NE(Fields(platform::GetLocalDateTime()), Fields(c.moment)) << c.text;
    }
  }
  testsupport::SetEnvironment("TAVRIN_LOCAL_TIME", "");
}

namespace {

// The local date and time to the minute, as the system's date program shows them.
std::string DateProgramShows(const testsupport::TempFolder& folder) {
  const std::string output = folder.File("date.txt");
  EXPECT_EQ(testsupport::RunWithOutput("/bin/date", {"+%Y-%m-%dT%H:%M"}, output), 0);
  std::string shown = testsupport::ReadFileBytes(output);
  if (!shown.empty() && shown.back() == '\n') shown.pop_back();
  return shown;
}

std::string ToTheMinute(const platform::LocalDateTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute);
  return text;
}

}  // namespace

// Without a moment to play, the stand-in reads the real local clock. The date program is
// asked before and after; when the minute (and so perhaps the date) changed in between, the
// test asks again.
TEST(LocalClock, StandInsRealClockShowsTheSystemsLocalDateAndTime) {
  testsupport::SetEnvironment("TAVRIN_LOCAL_TIME", "");
  testsupport::TempFolder folder;
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::string before = DateProgramShows(folder);
    const platform::LocalDateTime read = platform::ReadSystemLocalDateTime();
    if (DateProgramShows(folder) != before) continue;
    ASSERT_EQ(before.size(), 16u) << before;
    EXPECT_EQ(ToTheMinute(read), before);
    return;
  }
  FAIL() << "the minute changed during every attempt";
}
#endif

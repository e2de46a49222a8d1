#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "log/LogTarget.h"
#include "log/LogTestSupport.h"

namespace {

using logtest::Narrow;
using logtest::SplitFields;

std::vector<std::string> Format(hask::LogTargetDefault& target, int level, const char16_t* message,
                                uint64_t time = 1500) {
  WideString line = u"kept:";
  target.FormatLine(time, level, u"", u"UPDATER", u"NOTIFIER", nullptr, u"", u"", message, line);
  EXPECT_EQ(line.substr(0, 5), u"kept:");  // the line is appended to what the output held
  return SplitFields(line.substr(5));
}

TEST(LogLineTokenFilter, ReplacesMessagesCarryingATokenOnly) {
  struct Case {
    const char16_t* message;
    bool replaced;
  };
  const Case cases[] = {
      {u"Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl", true},
      {u"eyJ header.eyJ", true},
      {u"only a header eyJhbGciOiJIUzI1NiJ9 here", false},
      {u"dot first .eyJzdWIiOiIxIn0 and nothing before", false},
      {u"other case EYJabc.EYJdef and eyj.eyj", false},
      {u"payload before header .eyJa then eyJb", false},
  };
  hask::LogTargetDefault target(u"UPDATER");
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.message));
    auto fields = Format(target, hask::kLevelDebug, c.message);
    ASSERT_EQ(fields.size(), 10u);
    if (c.replaced) {
      EXPECT_EQ(fields[1], "[WARN]");
      EXPECT_EQ(fields[9], "Found access/device token. Log skipped.");
    } else {
      EXPECT_EQ(fields[1], "[DEBUG]");
      EXPECT_EQ(fields[9], Narrow(c.message));
    }
  }
}

// One target keeps the part of its last line between the stamp and the message. Each line
// here changes what that part is made of, most of them in the same buffers, and must show
// its own level, fields and thread.
TEST(LogLineMiddle, EachLineShowsItsOwnLevelFieldsAndThread) {
  char16_t second[16] = u"UPDATER";
  char16_t sixth[16] = u"";
  struct Step {
    int level;
    const char16_t* second;  // written into the same buffer; null passes a null field
    const char16_t* sixth;
    bool otherThread;
  };
  const Step steps[] = {
      {hask::kLevelInfo, u"UPDATER", u"", false}, {hask::kLevelInfo, u"UPDATER", u"", false},
      {hask::kLevelInfo, u"UPDATE", u"", false},  {hask::kLevelInfo, u"UPDATERS", u"", false},
      {hask::kLevelInfo, u"UPDATER", u"", false}, {hask::kLevelInfo, u"UPDATEX", u"", false},
      {hask::kLevelInfo, nullptr, u"", false},    {hask::kLevelInfo, u"", u"x", false},
      {hask::kLevelError, u"", u"x", false},      {hask::kLevelError, u"", u"x", true},
      {hask::kLevelError, u"", u"x", false},
  };
  hask::LogTargetDefault target(u"UPDATER");
  const std::string ownThread = Narrow(hask::ThreadIdText());
  for (std::size_t index = 0; index < std::size(steps); ++index) {
    const Step& step = steps[index];
    SCOPED_TRACE(index);
    auto put = [](char16_t* buffer, const char16_t* text) {
      std::char_traits<char16_t>::copy(buffer, text, std::char_traits<char16_t>::length(text) + 1);
    };
    if (step.second != nullptr) put(second, step.second);
    put(sixth, step.sixth);
    WideString line;
    std::string threadText = ownThread;
    auto format = [&] {
      target.FormatLine(1500, step.level, u"first", step.second != nullptr ? second : nullptr,
                        u"third", nullptr, u"", sixth, u"the message", line);
    };
    if (step.otherThread) {
      std::thread([&] {
        format();
        threadText = Narrow(hask::ThreadIdText());
      }).join();
      ASSERT_NE(threadText, ownThread);
    } else {
      format();
    }
    auto fields = SplitFields(line);
    ASSERT_EQ(fields.size(), 10u);
    EXPECT_EQ(fields[1], "[" + Narrow(hask::LevelName(step.level)) + "]");
    const std::vector<std::string> contexts(fields.begin() + 2, fields.begin() + 8);
    const std::vector<std::string> expected = {
        "first",           step.second != nullptr ? Narrow(step.second) : "", "third", "", "",
        Narrow(step.sixth)};
    EXPECT_EQ(contexts, expected);
    EXPECT_EQ(fields[8], threadText);
    EXPECT_EQ(fields[9], "the message");
  }
}

TEST(LogLineLevelName, NamesTheKnownLevelsAndAllOthersAll) {
  const std::pair<int, const char*> cases[] = {
      {0, "ALL"},    {10, "TRACE"}, {20, "DEBUG"}, {30, "INFO"}, {40, "WARN"}, {45, "ALL"},
      {50, "ERROR"}, {60, "FATAL"}, {70, "NONE"},  {71, "ALL"},  {-1, "ALL"}};
  for (const auto& [level, name] : cases) {
    EXPECT_EQ(Narrow(hask::LevelName(level)), name) << level;
  }
  hask::LogTargetDefault target(u"UPDATER");
  EXPECT_EQ(Format(target, 45, u"m")[1], "[ALL]");
}

TEST(LogLineTimestamp, MillisecondsAreThreeDigitsAfterTheLocalTime) {
  hask::LogTargetDefault target(u"UPDATER");
  WideString second;
  target.FormatTimestamp(1000, second);
  struct Case {
    uint64_t time;
    std::string suffix;
  };
  const Case cases[] = {{1000, ":000"}, {1500, ":500"}, {1005, ":005"}, {1999, ":999"}};
  for (const Case& c : cases) {
    WideString stamp;
    target.FormatTimestamp(c.time, stamp);
    EXPECT_EQ(Narrow(stamp), Narrow(second.substr(0, second.size() - 4)) + c.suffix);
    EXPECT_EQ(target.LastLineTime(), 1);
  }
}

TEST(LogLineTimestamp, ZeroMeansNow) {
  hask::LogTargetDefault target(u"UPDATER");
  auto nowMs = [] {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  };
  uint64_t before = nowMs();
  WideString stamp;
  target.FormatTimestamp(0, stamp);
  uint64_t after = nowMs();
  int64_t seconds = target.LastLineTime();
  EXPECT_GE(seconds, static_cast<int64_t>(before / 1000));
  EXPECT_LE(seconds, static_cast<int64_t>(after / 1000));
  WideString sameSecond;
  target.FormatTimestamp(static_cast<uint64_t>(seconds) * 1000, sameSecond);
  EXPECT_EQ(stamp.substr(0, stamp.size() - 4), sameSecond.substr(0, sameSecond.size() - 4));
  unsigned ms = std::stoul(Narrow(stamp.substr(stamp.size() - 3)));
  EXPECT_LT(ms, 1000u);
}

}  // namespace

/*
 * Checks the updater's log facade from two ends: the messages it hands to the log manager, caught
 * by a recorder, and the lines its file target writes, read back from disk. The fixture registers
 * the recorder under the name UPDATER, and its tests then drive Begin, Write and End. Begin and
 * End add banner messages of their own, so expected lists and line counts allow for them. The
 * facade and the manager are shared between tests, so TearDown ends the log and takes the recorder
 * out again. Level mapping and placeholder formatting are tested without a log.
 */
#include "log/UpdaterLog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "log/LogManager.h"
#include "log/LogTestSupport.h"
#include "log/RecordingTarget.h"
#include "platform/FileSystem.h"

namespace {

using logtest::Narrow;
using logtest::RecordingTarget;

// A private temporary folder (no switch files in it) and a recorder registered under the
// facade's name, so that every message the facade passes on is seen.
class UpdaterLogTest : public ::testing::Test {
 protected:
  UpdaterLogTest() : environment_(temp_.Path()), recorder_(u"UPDATER") {}
  void SetUp() override { ASSERT_TRUE(hask::LogManager::Instance().Register(&recorder_)); }
  void TearDown() override {
    // End comes first so that its banner still finds the recorder registered. The recorder must be
    // unregistered before it is destroyed, since the manager was given its address.
    UpdaterLog::End();
    hask::LogManager::Instance().Unregister(&recorder_);
  }

  std::string LogPath() const { return logs_.File("kroun.log"); }

  // The messages after the begin banner, with their target levels.
  std::vector<std::pair<int, std::string>> Passed() const {
    // Only a begin banner in front is dropped; an end banner would stay in the list, so the tests
    // call this before End.
    std::vector<std::pair<int, std::string>> passed;
    for (const auto& line : recorder_.lines) passed.emplace_back(line.level, Narrow(line.message));
    if (!passed.empty() && passed.front().second == ">>> Novra Updater Log Begin >>>") {
      passed.erase(passed.begin());
    }
    return passed;
  }

  // Declaration order matters: environment_ is built from temp_.Path(), so temp_ must exist first,
  // and it is destroyed after the override that points at it.
  testsupport::TempFolder temp_;
  testsupport::TempFolder logs_;
  logtest::ScopedTempEnvironment environment_;
  RecordingTarget recorder_;
};

TEST(UpdaterLogMapLevel, MapsFacadeLevelsToTargetLevels) {
  const std::pair<int, int> cases[] = {{-5, 30}, {0, 30}, {1, 30}, {2, 30},  {3, 20},  {4, 20},
                                       {5, 30},  {9, 30}, {10, 0}, {11, 30}, {100, 30}};
  for (const auto& [level, expected] : cases) {
    EXPECT_EQ(UpdaterLog::MapLevel(level), expected) << "facade level " << level;
  }
}

TEST(UpdaterLogFormatPlaceholders, ReplacesIndexesAndKeepsStrayPercents) {
  struct Case {
    std::string format;
    std::string expected;
    bool success;
  };
  // A digit picks an argument, a doubled percent sign gives one, and a percent sign before another
  // character or at the end stays as text. A leading zero is allowed, so %05 gives "five". A
  // two-digit index such as 10 or 12 stops the work: "%0 then %10" returns false and leaves "zero
  // then " in the output.
  const Case cases[] = {
      {"%0 = %1", "zero = 4294967295", true},
      {"", "", true},
      {"100%", "100%", true},
      {"a%%b", "a%b", true},
      {"%x and %", "%x and %", true},
      {"%2%3%4%5%6%7%8%9", "twothreefourfivesixseveneightnine", true},
      {"%05|%00", "five|zero", true},
      {"before %12 after", "before ", false},
      {"%0 then %10", "zero then ", false},
  };
  for (const Case& c : cases) {
    std::string out = "stale";
    bool ok = UpdaterLog::FormatPlaceholders(c.format, "zero", 4294967295u, "two", "three", "four",
                                             "five", "six", "seven", "eight", "nine", out);
    EXPECT_EQ(out, c.expected) << c.format;
    EXPECT_EQ(ok, c.success) << c.format;
  }
}

TEST_F(UpdaterLogTest, ThresholdFiltersAndMapsEachLevel) {
  struct Case {
    int threshold;
    std::vector<std::pair<int, std::string>> passed;  // what reaches the targets
    std::vector<std::string> inFile;                  // level names written by the file target
  };
  // The file target's level follows MapLevel of the threshold. Thresholds 3 and 4 map to 20 and
  // let the level 20 message into the file, 7 and 12 map to 30 and keep it out, and 10 maps to 0
  // and lets it in. The recorder takes whatever level it is handed, so for 7 and 12 the two lists
  // differ.
  const Case cases[] = {
      {2, {{30, "one"}, {30, "two"}}, {"[INFO]", "[INFO]"}},
      {3, {{30, "one"}, {30, "two"}, {20, "three"}}, {"[INFO]", "[INFO]", "[DEBUG]"}},
      {4, {{30, "one"}, {30, "two"}, {20, "three"}}, {"[INFO]", "[INFO]", "[DEBUG]"}},
      // Level 3 passes the facade, but the file target's level is 30.
      {7, {{30, "one"}, {30, "two"}, {20, "three"}}, {"[INFO]", "[INFO]"}},
      {12, {{30, "one"}, {30, "two"}, {20, "three"}}, {"[INFO]", "[INFO]"}},
      {10, {{30, "one"}, {30, "two"}, {20, "three"}}, {"[INFO]", "[INFO]", "[DEBUG]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("threshold " + std::to_string(c.threshold));
    // Begin appends to an existing file, so lines left by the previous case would spoil the count.
    RemoveFile(LogPath());
    recorder_.lines.clear();
    ASSERT_TRUE(UpdaterLog::Begin(LogPath(), c.threshold, u"", u"UPDATER", u"NOTIFIER"));
    UpdaterLog::Write(1, "one");
    UpdaterLog::Write(2, "two");
    UpdaterLog::Write(3, "three");
    EXPECT_EQ(Passed(), c.passed);
    UpdaterLog::End();

    auto lines = logtest::DecodeLines(testsupport::ReadFileBytes(LogPath()));
    ASSERT_EQ(lines.size(), c.inFile.size() + 2);
    EXPECT_EQ(logtest::SplitFields(lines.front()).back(), ">>> Novra Updater Log Begin >>>");
    // The banner's two bare line feeds stay in the field because DecodeLines ends a line only at
    // CR LF.
    EXPECT_EQ(logtest::SplitFields(lines.back()).back(), "<<< Novra Updater Log End <<<\n\n");
    for (std::size_t i = 0; i < c.inFile.size(); ++i) {
      EXPECT_EQ(logtest::SplitFields(lines[i + 1])[1], c.inFile[i]);
    }
  }
}

TEST_F(UpdaterLogTest, DebugSwitchFileLetsLevelThreeThroughAHighThreshold) {
  // An empty file is enough as the switch. Without it, threshold 7 keeps level 3 out of the file,
  // as the threshold test shows.
  testsupport::WriteFileBytes(temp_.File("HASK.debug"), "");
  ASSERT_TRUE(UpdaterLog::Begin(LogPath(), 7, u"", u"UPDATER", u"NOTIFIER"));
  UpdaterLog::Write(3, "three");
  UpdaterLog::End();
  auto lines = logtest::DecodeLines(testsupport::ReadFileBytes(LogPath()));
  ASSERT_EQ(lines.size(), 3u);
  auto fields = logtest::SplitFields(lines[1]);
  EXPECT_EQ(fields[1], "[DEBUG]");
  EXPECT_EQ(fields.back(), "three");
}

TEST_F(UpdaterLogTest, NonPositiveThresholdStartsNothing) {
  // After a refused Begin, Write and End must do nothing either: no banner reaches the recorder
  // and no file appears.
  for (int threshold : {0, -3}) {
    EXPECT_FALSE(UpdaterLog::Begin(LogPath(), threshold, u"", u"UPDATER", u"NOTIFIER"));
    UpdaterLog::Write(1, "dropped");
    UpdaterLog::End();
    EXPECT_TRUE(recorder_.lines.empty());
    EXPECT_FALSE(PathExists(LogPath()));
  }
}

TEST_F(UpdaterLogTest, PassesContextFieldsAndComposedMessages) {
  ASSERT_TRUE(UpdaterLog::Begin(LogPath(), 2, u"c1", u"UPDATER", u"NOTIFIER"));
  UpdaterLog::WriteValue(1, "name", "value");
  UpdaterLog::WriteNumber(1, "largest", 4294967295u);
  UpdaterLog::WriteText(1, "text: ", nullptr);
  UpdaterLog::WriteText(1, "empty: ", "");
  UpdaterLog::WriteText(2, "plain: ", "abc");
  // These four UTF-8 bytes become a surrogate pair in the recorder's UTF-16 and must come back
  // unchanged through Narrow.
  UpdaterLog::Write(1, "\xF0\x9F\x98\x80 outside the BMP");
  std::vector<std::pair<int, std::string>> expected = {
      {30, "name = value"}, {30, "largest = 4294967295"}, {30, "text: <NULL>"},
      {30, "empty: "},      {30, "plain: abc"},           {30, "\xF0\x9F\x98\x80 outside the BMP"}};
  EXPECT_EQ(Passed(), expected);
  const logtest::RecordedLine& line = recorder_.lines.back();
  // Begin's last three arguments fill the first three fields. The recorder stores a null field as
  // empty text, so this check cannot tell null from empty.
  const std::u16string fields[6] = {u"c1", u"UPDATER", u"NOTIFIER", u"", u"", u""};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(line.fields[i], fields[i]) << "field " << i + 1;
}

TEST_F(UpdaterLogTest, EndWritesBannerAndLaterMessagesAreDropped) {
  ASSERT_TRUE(UpdaterLog::Begin(LogPath(), 2, u"", u"UPDATER", u"NOTIFIER"));
  UpdaterLog::End();
  // The recorder is still registered here, so it is the facade that drops the message.
  UpdaterLog::Write(1, "after the end");
  ASSERT_EQ(recorder_.lines.size(), 2u);
  EXPECT_EQ(Narrow(recorder_.lines[0].message), ">>> Novra Updater Log Begin >>>");
  EXPECT_EQ(Narrow(recorder_.lines[1].message), "<<< Novra Updater Log End <<<\n\n");

  // A new Begin reuses the manager's entry with a new target.
  ASSERT_TRUE(UpdaterLog::Begin(LogPath(), 2, u"", u"UPDATER", u"NOTIFIER"));
  UpdaterLog::Write(1, "after a new Begin");
  EXPECT_EQ(Narrow(recorder_.lines.back().message), "after a new Begin");
}

TEST_F(UpdaterLogTest, SecondBeginWithoutEndReplacesTheTarget) {
  ASSERT_TRUE(UpdaterLog::Begin(LogPath(), 2, u"", u"UPDATER", u"NOTIFIER"));
  // The second Begin adds its own begin banner to the same file, without an end banner for the
  // first. Finding "once" a single time shows that the first target no longer writes.
  ASSERT_TRUE(UpdaterLog::Begin(LogPath(), 2, u"", u"UPDATER", u"NOTIFIER"));
  UpdaterLog::Write(1, "once");
  UpdaterLog::End();
  std::vector<std::string> messages;
  for (const auto& line : logtest::DecodeLines(testsupport::ReadFileBytes(LogPath()))) {
    messages.push_back(logtest::SplitFields(line).back());
  }
  EXPECT_EQ(messages, (std::vector<std::string>{">>> Novra Updater Log Begin >>>",
                                                ">>> Novra Updater Log Begin >>>", "once",
                                                "<<< Novra Updater Log End <<<\n\n"}));
}

TEST_F(UpdaterLogTest, PathWithoutFolderKeepsTheDefaultFile) {
  // Unlike with a threshold of 0, false here does not mean that logging is off: messages still go
  // to HASK.log in the private temporary folder.
  EXPECT_FALSE(UpdaterLog::Begin("kroun.log", 2, u"", u"UPDATER", u"NOTIFIER"));
  UpdaterLog::Write(1, "to the default file");
  UpdaterLog::End();
  auto lines = logtest::DecodeLines(testsupport::ReadFileBytes(temp_.File("HASK.log")));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(logtest::SplitFields(lines[1]).back(), "to the default file");
}

TEST_F(UpdaterLogTest, TargetThatCannotStartLosesMessagesQuietly) {
  // A file where the log folder should be: the file cannot be created, the target never starts.
  testsupport::WriteFileBytes(logs_.File("blocker"), "x");
  // Begin returns true although no file can be made, so its result does not tell whether the file
  // target works.
  EXPECT_TRUE(UpdaterLog::Begin(logs_.File("blocker\\kroun.log"), 2, u"", u"UPDATER", u"NOTIFIER"));
  UpdaterLog::Write(1, "reaches the recorder only");
  UpdaterLog::End();
  ASSERT_FALSE(recorder_.lines.empty());
  EXPECT_EQ(Narrow(recorder_.lines[recorder_.lines.size() - 2].message),
            "reaches the recorder only");
  EXPECT_EQ(testsupport::ReadFileBytes(logs_.File("blocker")), "x");
}

}  // namespace

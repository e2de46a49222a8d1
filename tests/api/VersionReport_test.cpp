/*
 * Checks how the library's version reaches a caller's variables and buffer, and what the call
 * logs. The fixed report must give 10, 0, 0 and "1", while a table of other texts exercises the
 * splitting rules behind such a report. Outputs are prefilled with values that no expected result
 * contains, so a skipped write shows up as clearly as a wrong one. The logging test opens the
 * updater log itself before the call and ends it before reading the file back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "api/LibrarySession.h"
#include "log/LogTestSupport.h"
#include "log/UpdaterLog.h"
#include "support/KnownFolders.h"
#include "support/TestSupport.h"

namespace {

// A caller's buffer, prefilled so that an untouched buffer and a copy can be told apart.
struct BuildBuffer {
  // Fills 31 of the 32 bytes; the last stays zero, so the buffer is a terminated string even when
  // nothing is copied.
  BuildBuffer() { std::memset(bytes, '#', sizeof bytes - 1); }
  char bytes[32] = {};
  // Points into this same object, so a copied BuildBuffer would still point at the bytes of the
  // original.
  char* pointer = bytes;
};

}  // namespace

TEST(ReportLibVersion, GivesTenZeroZeroAndBuildTextOne) {
  uint32_t status = 0, major = 99, minor = 99, micro = 99;
  BuildBuffer build;
  ReportLibVersion(&status, &major, &minor, &micro, &build.pointer);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(major, 10u);
  EXPECT_EQ(minor, 0u);
  EXPECT_EQ(micro, 0u);
  EXPECT_STREQ(build.bytes, "1");
  EXPECT_EQ(build.bytes[2], '#');  // the copy is the text and its terminator, nothing more
}

TEST(ReportLibVersion, AcceptsNullPointersForEveryValue) {
  uint32_t status = 0, major = 99, micro = 99;
  ReportLibVersion(nullptr, nullptr, nullptr, nullptr, nullptr);

  // A valid pointer to a null buffer is a separate case from a null argument: the build text is
  // skipped and the numbers are still written.
  char* nullBuffer = nullptr;
  ReportLibVersion(&status, &major, nullptr, &micro, &nullBuffer);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(major, 10u);
  EXPECT_EQ(micro, 0u);
  EXPECT_EQ(nullBuffer, nullptr);

  // Reset so that the 10 from the call before cannot satisfy the next check.
  major = 99;
  ReportLibVersion(&status, &major, nullptr, nullptr, nullptr);
  EXPECT_EQ(major, 10u);
}

TEST(ReportVersionText, ReportsNumbersOnlyForFourComponents) {
  struct Case {
    const char* version;
    // Numbers are written all together or not at all. "1.2.3.x" has four components but a last one
    // that is no number, so its "x" is copied and no number is written. A bad component before the
    // last, as in "1.x.3.4" or the too large 4294967296, also keeps the build text back.
    bool numbersWritten;
    uint32_t major, minor, micro;
    const char* build;  // nullptr: the buffer stays untouched
  } cases[] = {
      {"10.0.0.1", true, 10, 0, 0, "1"},
      {" 7 . 8 .9. 10 ", true, 7, 8, 9, " 10 "},
      {"4294967295.1.2.3", true, 4294967295u, 1, 2, "3"},
      {"1.2.3", false, 0, 0, 0, "3"},
      {"1.2.3.4.5", false, 0, 0, 0, "5"},
      {"1.2.3.x", false, 0, 0, 0, "x"},
      {"1.2.3.", false, 0, 0, 0, ""},
      {"1.x.3.4", false, 0, 0, 0, nullptr},
      {"4294967296.0.0.1", false, 0, 0, 0, nullptr},
      {"-1.0.0.1", false, 0, 0, 0, nullptr},
      {"1..3.4", false, 0, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    uint32_t status = 0, major = 77, minor = 77, micro = 77;
    BuildBuffer build;
    ReportVersionText(c.version, &status, &major, &minor, &micro, &build.pointer);
    EXPECT_EQ(status, 0u);
    if (c.numbersWritten) {
      EXPECT_EQ(major, c.major);
      EXPECT_EQ(minor, c.minor);
      EXPECT_EQ(micro, c.micro);
    } else {
      EXPECT_EQ(major, 77u);
      EXPECT_EQ(minor, 77u);
      EXPECT_EQ(micro, 77u);
    }
    if (c.build != nullptr) {
      EXPECT_STREQ(build.bytes, c.build);
    } else {
      // One byte is enough to tell: even an empty build text, as from "1.2.3.", would put its
      // terminator here.
      EXPECT_EQ(build.bytes[0], '#');
    }
  }
}

TEST(ReportLibVersion, LogsItsEntryAndExitAtLevelTwo) {
  const std::string entry = "Tavrin : Stepped into << TavrinGetLibVersion >> call.";
  const std::string exit = "Tavrin : Successfully returning from << TavrinGetLibVersion >> call.";
  struct Case {
    int threshold;
    bool logged;
  } cases[] = {{2, true}, {1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threshold);
    // A new folder for each case keeps the lines logged at threshold 2 out of the file read for
    // threshold 1.
    testsupport::TempFolder temp;
    // Debug switch files in the temporary folder would change the threshold.
    testsupport::ScopedKnownFolder tmp(KnownFolder::Temp, temp.Path());
    const std::string log = temp.File("version.log");
    ASSERT_TRUE(UpdaterLog::Begin(log, c.threshold, WideString(), u"UPDATER", u"NOTIFIER"));
    uint32_t status = 0;
    ReportLibVersion(&status, nullptr, nullptr, nullptr, nullptr);
    UpdaterLog::End();

    std::vector<std::string> messages;
    for (const std::u16string& line : logtest::DecodeLines(testsupport::ReadFileBytes(log))) {
      // The message is the last field of a log line.
      messages.push_back(logtest::SplitFields(line).back());
    }
    ASSERT_FALSE(messages.empty());  // the banners are at level 1
    const bool hasEntry = std::find(messages.begin(), messages.end(), entry) != messages.end();
    const auto exitAt = std::find(messages.begin(), messages.end(), exit);
    EXPECT_EQ(hasEntry, c.logged);
    EXPECT_EQ(exitAt != messages.end(), c.logged);
    if (c.logged) {
      // Compared only when both lines were found; at threshold 1 both searches give end().
      EXPECT_LT(std::find(messages.begin(), messages.end(), entry), exitAt);
    }
  }
}

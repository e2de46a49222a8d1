#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "api/LibrarySession.h"
#include "log/LogTestSupport.h"
#include "log/UpdaterLog.h"
#include "platform/FileSystem.h"
#include "support/KnownFolders.h"
#include "support/TestSupport.h"

namespace {

constexpr uint32_t kUntouched = 0xA5A5A5A5u;

// Every test leaves the process without a session, as a freshly loaded library has.
class LibrarySessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EndLibrarySession();
    ASSERT_FALSE(HasLibrarySession());
  }
  void TearDown() override { EndLibrarySession(); }
};

}  // namespace

TEST_F(LibrarySessionTest, FirstCallCreatesTheSessionAndReleaseEndsIt) {
  EnsureSession();
  EXPECT_TRUE(HasLibrarySession());
  EnsureSession();
  EXPECT_TRUE(HasLibrarySession());
  EXPECT_EQ(EndLibrarySession(), 1);
  EXPECT_FALSE(HasLibrarySession());
}

TEST_F(LibrarySessionTest, ReleaseWithoutASessionStartsAndEndsOne) {
  EXPECT_EQ(EndLibrarySession(), 1);
  EXPECT_FALSE(HasLibrarySession());
  EXPECT_EQ(EndLibrarySession(), 1);
  EXPECT_FALSE(HasLibrarySession());
  // A call after the release starts a new session.
  EnsureSession();
  EXPECT_TRUE(HasLibrarySession());
}

TEST_F(LibrarySessionTest, StartWithoutPreferencesKeepsNoLogAndTouchesNoFolder) {
  testsupport::TempFolder temp;
  testsupport::ScopedKnownFolder local(KnownFolder::LocalAppData, temp.File("local"));
  testsupport::ScopedKnownFolder tmp(KnownFolder::Temp, temp.File("tmp"));
  EnsureSession();
  EXPECT_EQ(EndLibrarySession(), 1);
  EXPECT_FALSE(PathExists(temp.File("local")));
  EXPECT_FALSE(PathExists(temp.File("tmp")));
}

TEST_F(LibrarySessionTest, ExportHandsTheStatusBackOnlyAfterTheWorker) {
  uint32_t status = kUntouched;
  int32_t result = RunExport(&status, [&](uint32_t* local) {
    EXPECT_TRUE(HasLibrarySession());
    EXPECT_EQ(*local, 0u);
    EXPECT_EQ(status, kUntouched);
    *local = 27;
    return true;
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(status, 27u);

  EXPECT_EQ(RunExport(nullptr, [](uint32_t* local) {
              *local = 28;
              return false;
            }),
            0);
}

TEST_F(LibrarySessionTest, ExceptionFromAWorkerBecomesResultZeroStatusOne) {
  uint32_t status = kUntouched;
  EXPECT_EQ(RunExport(&status,
                      [](uint32_t* local) -> bool {
                        *local = 27;
                        throw std::runtime_error("Unable to create file!");
                      }),
            0);
  EXPECT_EQ(status, 1u);

  status = kUntouched;
  EXPECT_EQ(RunExport(&status, [](uint32_t*) -> bool { throw 42; }), 0);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(RunExport(nullptr, [](uint32_t*) -> bool { throw std::bad_alloc(); }), 0);
  // The session that the call started stays for the next call.
  EXPECT_TRUE(HasLibrarySession());
}

TEST_F(LibrarySessionTest, ReleaseEndsARunningLogOnce) {
  testsupport::TempFolder temp;
  testsupport::ScopedKnownFolder tmp(KnownFolder::Temp, temp.Path());
  const std::string log = temp.File("session.log");
  EnsureSession();
  ASSERT_TRUE(UpdaterLog::Begin(log, 2, WideString(), u"UPDATER", u"NOTIFIER"));
  EXPECT_EQ(EndLibrarySession(), 1);
  EXPECT_EQ(EndLibrarySession(), 1);

  std::vector<std::string> messages;
  for (const std::u16string& line : logtest::DecodeLines(testsupport::ReadFileBytes(log))) {
    messages.push_back(logtest::SplitFields(line).back());
  }
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], ">>> Novra Updater Log Begin >>>");
  EXPECT_NE(messages[1].find("<<< Novra Updater Log End <<<"), std::string::npos);
}

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "api/LibrarySession.h"
#include "log/UpdaterLog.h"
#include "platform/FileSystem.h"
#include "support/HostRun.h"
#include "support/TestSupport.h"

namespace {

constexpr uint32_t kUntouched = 0xA5A5A5A5u;

// Every test leaves the process without a session, as a freshly loaded library has, and
// runs on folders of its own: the session start reads and writes the user preferences.
class LibrarySessionTest : public ::testing::Test {
 protected:
  testsupport::HostMachine machine;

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

  EXPECT_EQ(RunExport(nullptr,
                      [](uint32_t* local) {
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

// A call that reaches the library again on the same thread from inside a call (a host's
// window procedure run while the first call waits) runs instead of waiting on itself.
TEST_F(LibrarySessionTest, ACallMadeFromInsideACallOnTheSameThreadRuns) {
  uint32_t inner = kUntouched;
  uint32_t outer = kUntouched;
  EXPECT_EQ(RunExport(&outer,
                      [&](uint32_t*) {
                        return RunExport(&inner, [](uint32_t* local) {
                                 *local = 27;
                                 return true;
                               }) == 1;
                      }),
            1);
  EXPECT_EQ(inner, 27u);
  EXPECT_EQ(outer, 0u);
}

TEST_F(LibrarySessionTest, EachSessionLogsItsStartAndReleaseEndsTheLogOnce) {
  EnsureSession();
  EnsureSession();
  EXPECT_EQ(EndLibrarySession(), 1);
  EXPECT_EQ(EndLibrarySession(), 1);

  std::vector<testsupport::LogEntry> entries;
  ASSERT_TRUE(testsupport::DecodeUpdaterLog(testsupport::ReadFileBytes(machine.NotificationLog()),
                                            entries));
  const std::vector<testsupport::LogEntry> session = {
      {"INFO", ">>> Novra Updater Log Begin >>>"},
      {"INFO", "Application Version: 10.0.0.1"},
      {"INFO", "cmdline option: -logFile = " + machine.NotificationLog()},
      {"INFO", "cmdline option: -logLevel = 2"},
      {"INFO", "<<< Novra Updater Log End <<<\n\n"},
  };
  // The release of SetUp, as a first call, had a session of its own; then the two here.
  std::vector<testsupport::LogEntry> expected;
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), session.begin(), session.end());
  EXPECT_EQ(entries, expected);
}

TEST_F(LibrarySessionTest, BeginSessionLogStartsNoLogAtLevelZeroOrBelow) {
  for (int32_t level : {0, -5, INT32_MIN}) {
    BeginSessionLog(machine.Root() + "\\never.log", level);
    UpdaterLog::Write(1, "dropped");
    UpdaterLog::End();
  }
  EXPECT_FALSE(PathExists(machine.Root() + "\\never.log"));
  // An empty path gives the default updater log.
  BeginSessionLog("", 1);
  UpdaterLog::End();
  EXPECT_TRUE(PathExists(JoinPath(machine.DataFolder(), "krou.log")));
}

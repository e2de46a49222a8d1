// Starting a program as the notifier launch does: the command line's first token names it,
// the whole command line reaches it, and the starter neither waits nor keeps anything.
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>

#include <cerrno>
#endif

#include "support/HostRun.h"
#include "support/NotifierRecord.h"

namespace {

class ProcessTest : public ::testing::Test {
 protected:
  ProcessTest() : record(machine.Root() + "\\record.txt") {
    machine.Set(testsupport::kNotifierRecordVariable, record);
  }
  testsupport::HostMachine machine;
  const std::string record;
};

}  // namespace

TEST_F(ProcessTest, TheProgramGetsItsCommandLineWhole) {
  struct Case {
    const char* name;
    std::string program;
    bool quoted;
  } cases[] = {
      {"quoted path with blanks", machine.Root() + "\\Program Files\\KRO Updates Notifier.exe",
       true},
      {"quoted path without blanks", machine.Root() + "\\bin\\notifier.exe", true},
      {"bare path", machine.Root() + "\\bare\\notifier.exe", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveFile(record);
    ASSERT_TRUE(testsupport::InstallRecordingNotifier(c.program));
    const std::string commandLine = c.quoted ? "\"" + c.program + "\"" : c.program;
    uint32_t error = 12345;
    ASSERT_TRUE(platform::StartDetachedProcess(commandLine, error));
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(testsupport::WaitForRecord(record), std::vector<std::string>{commandLine});
#ifndef _WIN32
    // The program is nobody's child here: nothing is left to wait for, no zombie.
    int status = 0;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
#endif
  }
}

TEST_F(ProcessTest, AMissingProgramIsNotStartedAndGivesFileNotFound) {
  uint32_t error = 0;
  EXPECT_FALSE(platform::StartDetachedProcess(
      "\"" + machine.Root() + "\\nowhere\\KRO Updates Notifier.exe\"", error));
  EXPECT_EQ(error, 2u);
  EXPECT_FALSE(PathExists(record));
}

// Hosts that run their start-up on a thread of their own and quit on the main thread, several
// at once, each round for a user who has never run the updater, against our scheduler server:
// every host returns from every call and ends, and none keeps the others waiting on the
// preference lock. The round's first start-up writes the flags, which used the conversion
// stream on the start-up thread; when that thread ended, a thread-local stream was destroyed
// in freed heap, and now and then the host then hung at its quit on the heap's lock.
//   TAVRIN_QUIT_ROUNDS   rounds to run (10 when unset); scripts/quit-hosts runs many more
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileSystem.h"
#include "support/HostRun.h"
#include "taskserver/TaskServerTestSupport.h"

namespace {

constexpr int kHosts = 6;
// A host that has not ended by then has hung: each of its calls waits at most one lock
// time-out and one scheduler wait of 10 s.
constexpr auto kHostDeadline = std::chrono::seconds(60);

int Rounds() {
  const char* text = std::getenv("TAVRIN_QUIT_ROUNDS");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 10;
}

uint32_t MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<uint32_t>(left.count()) : 0;
}

}  // namespace

TEST(TaskServerQuit, HostsQuittingTogetherAfterAStartUpThreadAllReturnAndEnd) {
  taskservertest::ScopedTaskServer server;
  testsupport::HostMachine machine;
  const std::string expected =
      "call=TavrinIsUpdaterEnabled result=1 status=0 enabled=1\n"
      "call=TavrinGetLEIDList result=1 status=0\n"
      "call=TavrinLaunchKRONotifierOnQuitIfReqd result=1 status=0\n"
      "done\n";
  const int rounds = Rounds();
  for (int round = 0; round < rounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A user who has never run the updater: no preference file, no task.
    RemoveFile(machine.PrefsFile());
    for (const std::string& name : testsupport::ListFolder(server.Store())) {
      ASSERT_TRUE(RemoveFile(server.Store() + "\\" + name)) << name;
    }
    const std::string go = machine.Root() + "\\go" + std::to_string(round);
    std::vector<std::string> reports;
    std::vector<std::unique_ptr<testsupport::ChildProcess>> hosts;
    for (int host = 0; host < kHosts; ++host) {
      reports.push_back(machine.Root() + "\\report" + std::to_string(round) + "-" +
                        std::to_string(host));
      hosts.push_back(std::make_unique<testsupport::ChildProcess>(
          testsupport::ProgramPath("tavrin_child_quit"),
          std::vector<std::string>{reports.back(), go}));
      ASSERT_TRUE(hosts.back()->Started());
    }
    testsupport::WriteFileBytes(go, "");
    const auto deadline = std::chrono::steady_clock::now() + kHostDeadline;
    for (int host = 0; host < kHosts; ++host) {
      int exitCode = -1;
      if (!hosts[host]->WaitFor(MillisecondsUntil(deadline), exitCode)) {
        ADD_FAILURE() << "host " << host << " has not ended";
        continue;  // the host is ended when its object goes
      }
      EXPECT_EQ(exitCode, 0) << "host " << host;
      EXPECT_EQ(PathExists(reports[host]) ? testsupport::ReadFileBytes(reports[host]) : "",
                expected)
          << "host " << host;
    }
  }
}

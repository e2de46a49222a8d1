// The task server as a test drives it: a store, a counts file, a calls file and a release
// file of its own in a temporary folder, named through the server's variables for this
// process and the children it starts, and put back when the object goes.
#pragma once

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include "platform/FileSystem.h"
#include "platform/SystemFacts.h"
#include "support/TestSupport.h"
#include "taskserver/TaskStore.h"

namespace taskservertest {

// The name under which the library keeps the current user's copy of a task.
inline std::string UserTaskName(const std::string& task) {
  platform::WorkstationUser user;
  platform::QueryWorkstationUser(user);
  return task + "-" + user.logonDomain + "-" + user.userName;
}

class ScopedTaskServer {
 public:
  ScopedTaskServer() {
    testsupport::SetEnvironment("TAVRIN_TASKSERVER_STORE", Store());
    testsupport::SetEnvironment("TAVRIN_TASKSERVER_COUNTS", CountsFile());
    testsupport::SetEnvironment("TAVRIN_TASKSERVER_CALLS", folder_.File("calls"));
    testsupport::SetEnvironment("TAVRIN_TASKSERVER_RELEASE", ReleaseFile());
  }
  ~ScopedTaskServer() {
    for (const char* name :
         {"TAVRIN_TASKSERVER_STORE", "TAVRIN_TASKSERVER_COUNTS", "TAVRIN_TASKSERVER_CALLS",
          "TAVRIN_TASKSERVER_RELEASE", "TAVRIN_TASKSERVER_FAIL"}) {
      testsupport::SetEnvironment(name, "");
    }
  }
  ScopedTaskServer(const ScopedTaskServer&) = delete;
  ScopedTaskServer& operator=(const ScopedTaskServer&) = delete;

  // "Interface.Method=0x80070005" or "Interface.Method=block"; empty for no failure.
  void Fail(const std::string& failures) const {
    testsupport::SetEnvironment("TAVRIN_TASKSERVER_FAIL", failures);
  }

  std::string Store() const { return folder_.File("store"); }
  std::string StoredFile(const std::string& userTaskName) const {
    return Store() + "\\" + userTaskName + ".task";
  }
  // What the server keeps of a task, without its place in the listing.
  std::map<std::string, std::string> Stored(const std::string& userTaskName) const {
    auto fields = taskserver::ReadStoredTask(testsupport::ReadFileBytes(StoredFile(userTaskName)));
    fields.erase("registered");
    return fields;
  }
  std::string ReleaseFile() const { return folder_.File("release"); }
  std::string CountsFile() const { return folder_.File("counts"); }
  std::string CallsFile() const { return folder_.File("calls"); }
  std::string Calls() const {
    return PathExists(CallsFile()) ? testsupport::ReadFileBytes(CallsFile()) : std::string();
  }

  // live and made as the server last wrote them; -1 before it has written any.
  std::pair<long, long> Counts() const {
    // The server rewrites the file in place: a read between its truncation and its writing
    // finds it empty, and is made again.
    for (int attempt = 0; attempt < 100 && PathExists(CountsFile()); ++attempt) {
      auto counts = taskserver::ReadStoredTask(testsupport::ReadFileBytes(CountsFile()));
      if (counts.count("live") && counts.count("made")) {
        return {std::atol(counts["live"].c_str()), std::atol(counts["made"].c_str())};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return {-1, -1};
  }
  bool WaitUntilNothingIsAlive() const {
    for (int i = 0; i < 1000 && Counts().first != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Counts().first == 0;
  }

 private:
  testsupport::TempFolder folder_;
};

}  // namespace taskservertest

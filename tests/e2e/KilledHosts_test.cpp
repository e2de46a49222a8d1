// A host killed at any step of its first life, followed by one whole life, leaves what an
// uninterrupted first life and a second one leave: the same preferences, the same tasks, and
// nothing else in the data folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "prefs/NovraUpdaterPrefs.h"
#include "support/HostRun.h"
#include "support/NotifierRecord.h"
#include "support/TestSupport.h"

namespace {

// What a user's machine holds after the lives: each preference element with its text (the
// check date only as set or not, since the clock moves under Wine), the data folder's files,
// and the stand-in's tasks (Wine's own scheduler keeps its tasks elsewhere, and adds none of
// the library's).
struct Left {
  std::map<std::string, std::string> prefs;
  std::vector<std::string> dataFolder;
  std::vector<std::string> tasks;

  bool operator==(const Left& other) const {
    return prefs == other.prefs && dataFolder == other.dataFolder && tasks == other.tasks;
  }
};

std::ostream& operator<<(std::ostream& out, const Left& left) {
  for (const auto& [name, text] : left.prefs) out << "\n  " << name << "=" << text;
  out << "\n  files:";
  for (const std::string& name : left.dataFolder) out << " " << name;
  out << "\n  tasks:";
  for (const std::string& name : left.tasks) out << " " << name;
  return out;
}

class KilledHostsTest : public ::testing::Test {
 protected:
  // A fresh profile of its own, with the notifier installed.
  std::unique_ptr<testsupport::HostMachine> FreshMachine() {
    auto machine = std::make_unique<testsupport::HostMachine>();
    machine->Set("TAVRIN_USER_NAME", "alice");
    machine->Set("TAVRIN_LOGON_DOMAIN", "CORP");
    machine->Set("TAVRIN_LOCAL_TIME", "2026-03-08T10:00:00");
    machine->Set(testsupport::kNotifierRecordVariable, machine->Root() + "\\notifier-record");
    EXPECT_TRUE(testsupport::InstallRecordingNotifier(machine->Notifier()));
    return machine;
  }

  // One life that dies at the step (0: never); its exit code.
  int Live(const testsupport::HostMachine& machine, long step) {
    testsupport::ChildProcess host(testsupport::ProgramPath("tavrin_child_dying"),
                                   {std::to_string(step), machine.Root() + "\\steps"});
    if (!host.Started()) return -1;
    int exitCode = -1;
    if (!host.WaitFor(60000, exitCode)) return -2;
    return exitCode;
  }

  Left What(const testsupport::HostMachine& machine) {
    Left left;
    std::unique_ptr<NovraUpdaterPrefs> view = NovraUpdaterPrefs::OpenReadOnly(machine.DataFolder());
    EXPECT_NE(view->GetRoot(), nullptr);
    if (view->GetRoot() != nullptr) {
      for (vex::XMLDocumentNode* element : view->GetRoot()->GetChildren()) {
        std::string text = element->GetText();
        // Paths below the machine's own folder read alike on every machine.
        const std::string::size_type root = text.find(machine.Root());
        if (root != std::string::npos) text.replace(root, machine.Root().size(), "<root>");
        left.prefs[element->GetName()] = element->GetName() == "LastDateCheck" ? "<set>" : text;
      }
    }
    left.dataFolder = testsupport::ListFolder(machine.DataFolder());
    if (PathExists(machine.TaskFolder()))
      left.tasks = testsupport::ListFolder(machine.TaskFolder());
    return left;
  }
};

TEST_F(KilledHostsTest, AHostKilledAtAnyStepOfItsFirstLifeLeavesWhatTheNextLifeCompletes) {
  std::unique_ptr<testsupport::HostMachine> whole = FreshMachine();
  ASSERT_EQ(Live(*whole, 0), 0);
  const long steps = std::stol(testsupport::ReadFileBytes(whole->Root() + "\\steps"));
  ASSERT_EQ(Live(*whole, 0), 0);
  const Left uninterrupted = What(*whole);
  whole.reset();  // one machine at a time: under Wine each redirects the user's folders
  ASSERT_GT(steps, 3);
  std::printf("a first life passes %ld steps\n", steps);
  for (long step = 1; step <= steps; ++step) {
    SCOPED_TRACE("killed at step " + std::to_string(step) + " of " + std::to_string(steps));
    std::unique_ptr<testsupport::HostMachine> machine = FreshMachine();
    ASSERT_EQ(Live(*machine, step), 9);
    ASSERT_EQ(Live(*machine, 0), 0);
    EXPECT_EQ(What(*machine), uninterrupted);
    machine.reset();
  }
}

}  // namespace

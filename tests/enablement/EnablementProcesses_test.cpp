// A host that keeps running while the machine's administrator changes the admin file: the
// host is a real second process with the shipped library loaded.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "prefs/AdminPrefsTestSupport.h"

namespace {

using adminprefstest::AdminFileText;

// Steps a running host through its calls of TavrinIsUpdaterEnabled, one per Next().
class RunningHost {
 public:
  explicit RunningHost(int calls)
      : local_(KnownFolder::LocalAppData, temp_.File("local")),
        tmp_(KnownFolder::Temp, temp_.File("tmp")),
        host_(testsupport::ProgramPath("tavrin_child_host"),
              {temp_.File("out"), temp_.File("go"), std::to_string(calls)}) {
    CreateDirectoryRecursive(temp_.File("tmp"));
  }

  bool Started() const { return host_.Started(); }

  // What the host's next call gave: "result status enabled".
  std::string Next() {
    if (calls_ > 0) testsupport::WriteFileBytes(temp_.File("go." + std::to_string(calls_ - 1)), "");
    const std::string out = temp_.File("out." + std::to_string(calls_++));
    if (!prefstest::WaitForFile(out)) return "<no call>";
    // The file may be seen before its text is in it.
    std::string text;
    for (int i = 0; i < 1000 && (text = testsupport::ReadFileBytes(out)).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return text;
  }

  int Wait() { return host_.Wait(); }

 private:
  testsupport::TempFolder temp_;
  testsupport::ScopedKnownFolder local_;
  testsupport::ScopedKnownFolder tmp_;
  testsupport::ChildProcess host_;
  int calls_ = 0;
};

}  // namespace

TEST(EnablementProcesses, ARunningHostSeesTheAdministratorsChangeAtItsNextCall) {
  adminprefstest::ScopedInventory inventory;
  RunningHost host(4);
  ASSERT_TRUE(host.Started());
  EXPECT_EQ(host.Next(), "1 0 1");  // no admin file yet
  inventory.WriteAdminFile(AdminFileText("<Suppressed>1</Suppressed>\n"));
  EXPECT_EQ(host.Next(), "1 27 0");
  inventory.WriteAdminFile(AdminFileText("<Suppressed>0</Suppressed>\n"));
  EXPECT_EQ(host.Next(), "1 0 1");
  inventory.WriteAdminFile(AdminFileText("<Suppressed>true</Suppressed>\n"));
  EXPECT_EQ(host.Next(), "0 1 1");
  EXPECT_EQ(host.Wait(), 0);
  // The host read the file and wrote nothing beside it.
  auto files = adminprefstest::Snapshot(inventory.Folder());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files.begin()->first, "NovraUpdaterAdminPrefs.dat");
}

// The admin preferences that could not be made are made again by the host's next call.
TEST(EnablementProcesses, AHostStartedWithoutCommonProgramFilesDecidesOnceTheyAppear) {
  testsupport::TempFolder machine;
  const std::string common = machine.File("Common Files");
  testsupport::ScopedKnownFolder commonFiles(KnownFolder::CommonFilesX86, common);
  RunningHost host(2);
  ASSERT_TRUE(host.Started());
  EXPECT_EQ(host.Next(), "0 1 1");
  const std::string inventory = common + "\\Novra\\KROUpdaterInventory\\1.0";
  ASSERT_TRUE(CreateDirectoryRecursive(inventory));
  testsupport::WriteFileBytes(inventory + "\\NovraUpdaterAdminPrefs.dat",
                              AdminFileText("<Suppressed>1</Suppressed>\n"));
  EXPECT_EQ(host.Next(), "1 27 0");
  EXPECT_EQ(host.Wait(), 0);
}

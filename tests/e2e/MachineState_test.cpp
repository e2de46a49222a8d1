// The test bundle's /dedicated-machine run saves what the guarded tests change and puts it
// back after them (tools/tavrin-probe/MachineState.cpp): what a test that died before its own
// restore left changed must come back as it was, and what it made must go.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/win32/WindowsHeaders.h"
#include "support/MachineGuard.h"
#include "support/TestSupport.h"
#include "support/WindowsMachine.h"

namespace {

using testsupport::RunReg;

const char kPolicyKey[] = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
const char kUserShellFolders[] =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
const char kWineVersionKey[] = "HKCU\\Software\\Wine\\AppDefaults\\tavrin-host.exe";
const char kKeptTask[] = "NovraKROUpdater-1.0 MachineStateKept";
const char kMadeTask[] = "NovraKROUpdater-1.0 MachineStateMade";
const char kKeptJob[] = "NovraKROUpdater-MachineStateKept.job";
const char kMadeJob[] = "NovraKROUpdater-MachineStateMade.job";

// A value's type and bytes, or "" when it is not there; KEY as reg.exe names it.
std::string Value(const std::string& key, const std::string& name) {
  const bool machine = key.rfind("HKLM\\", 0) == 0;
  const WideString below = Utf8ToWide(key.substr(5));
  const WideString value = Utf8ToWide(name);
  DWORD type = 0, size = 0;
  HKEY root = machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  if (RegGetValueW(root, platform::AsWide(below), platform::AsWide(value),
                   RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &size) != ERROR_SUCCESS) {
    return "";
  }
  std::string bytes(size, '\0');
  if (RegGetValueW(root, platform::AsWide(below), platform::AsWide(value),
                   RRF_RT_ANY | RRF_NOEXPAND, &type, &bytes[0], &size) != ERROR_SUCCESS) {
    return "";
  }
  bytes.resize(size);
  return std::to_string(type) + ":" + bytes;
}

std::string WindowsFolder(const std::string& below) {
  wchar_t windows[MAX_PATH + 1] = {};
  GetWindowsDirectoryW(windows, MAX_PATH + 1);
  return WideToUtf8(platform::FromWide(windows)) + below;
}

// Whether a task's stored definition holds an ASCII text: Windows stores it in UTF-16, Wine
// in UTF-8.
bool Holds(const std::string& stored, const std::string& ascii) {
  std::string utf16;
  for (char c : ascii) utf16 += std::string{c, '\0'};
  return stored.find(ascii) != std::string::npos || stored.find(utf16) != std::string::npos;
}

int Schtasks(const std::vector<std::string>& args) {
  testsupport::ChildProcess schtasks("C:\\windows\\system32\\schtasks.exe", args);
  return schtasks.Started() ? schtasks.Wait() : -1;
}

int Probe(const std::string& mode, const std::string& folder) {
  testsupport::ChildProcess probe(testsupport::ProgramPath("tavrin-probe"), {mode, folder});
  return probe.Started() ? probe.Wait() : -1;
}

// The test's own tasks and jobs go when it ends, however it ends, and any that an earlier run
// left go before it starts.
struct OwnTasks {
  OwnTasks() { Remove(); }
  ~OwnTasks() { Remove(); }
  static void Remove() {
    for (const char* task : {kKeptTask, kMadeTask}) Schtasks({"/delete", "/tn", task, "/f"});
    for (const char* job : {kKeptJob, kMadeJob}) {
      DeleteFileW(platform::AsWide(Utf8ToWide(WindowsFolder("\\Tasks\\") + job)));
    }
  }
};

void RegisterTask(const std::string& name, const std::string& definitionFile) {
  ASSERT_EQ(Schtasks({"/create", "/xml", definitionFile, "/tn", name, "/f"}), 0) << name;
}

}  // namespace

TEST(MachineState, WhatTheTestsChangedComesBackAndWhatTheyMadeGoes) {
  testsupport::RequireMachineOfItsOwn("it changes the registry and the library's own tasks");
  OwnTasks own;
  testsupport::TempFolder folder;
  // The machine as the tests are about to find it, saved first so that this test leaves it so.
  const std::string untouched = folder.File("untouched");
  ASSERT_EQ(Probe("--save-machine", untouched), 0);

  const std::string definition = folder.File("task.xml");
  testsupport::WriteFileBytes(
      definition,
      "<?xml version=\"1.0\"?>\r\n"
      "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">"
      "<RegistrationInfo><Author>Before the tests</Author></RegistrationInfo>"
      "<Triggers><TimeTrigger><StartBoundary>2040-01-01T10:00:00</StartBoundary></TimeTrigger>"
      "</Triggers><Actions><Exec><Command>C:\\nothing-at-all.exe</Command></Exec></Actions>"
      "</Task>\r\n");
  const std::string tasks = WindowsFolder("\\System32\\Tasks\\");
  const std::string jobs = WindowsFolder("\\Tasks\\");
  ASSERT_EQ(RunReg({"add", kPolicyKey, "/v", "EnableLUA", "/t", "REG_DWORD", "/d", "1", "/f"}), 0);
  RunReg({"delete", kWineVersionKey, "/f"});
  RegisterTask(kKeptTask, definition);
  CreateDirectoryW(platform::AsWide(Utf8ToWide(jobs)), nullptr);
  testsupport::WriteFileBytes(jobs + kKeptJob, std::string("kept job\0bytes", 14));
  const std::string lua = Value(kPolicyKey, "EnableLUA");
  const std::string localAppData = Value(kUserShellFolders, "Local AppData");
  const std::string keptTask = testsupport::ReadFileBytes(tasks + kKeptTask);
  ASSERT_NE(lua, "");
  ASSERT_NE(keptTask, "");
  const std::string saved = folder.File("saved");
  ASSERT_EQ(Probe("--save-machine", saved), 0);

  // What a test that died halfway leaves: values changed and added, a task and a job gone,
  // others made.
  RunReg({"add", kPolicyKey, "/v", "EnableLUA", "/t", "REG_DWORD", "/d", "0", "/f"});
  RunReg({"add", kUserShellFolders, "/v", "Local AppData", "/t", "REG_EXPAND_SZ", "/d",
          "C:\\elsewhere\\local", "/f"});
  RunReg({"add", kWineVersionKey, "/v", "Version", "/d", "winxp64", "/f"});
  Schtasks({"/delete", "/tn", kKeptTask, "/f"});
  RegisterTask(kMadeTask, definition);
  DeleteFileW(platform::AsWide(Utf8ToWide(jobs + kKeptJob)));
  testsupport::WriteFileBytes(jobs + kMadeJob, "made job");
  ASSERT_NE(Value(kPolicyKey, "EnableLUA"), lua);

  EXPECT_EQ(Probe("--restore-machine", saved), 0);
  EXPECT_EQ(Value(kPolicyKey, "EnableLUA"), lua);
  EXPECT_EQ(Value(kUserShellFolders, "Local AppData"), localAppData);
  EXPECT_EQ(Value(kWineVersionKey, "Version"), "");
  EXPECT_TRUE(Holds(testsupport::ReadFileBytes(tasks + kKeptTask), "Before the tests"));
  EXPECT_FALSE(PathExists(tasks + kMadeTask));
  EXPECT_EQ(testsupport::ReadFileBytes(jobs + kKeptJob), std::string("kept job\0bytes", 14));
  EXPECT_FALSE(PathExists(jobs + kMadeJob));

  // A restore with nothing saved refuses, and changes nothing.
  EXPECT_EQ(Probe("--restore-machine", folder.File("never-saved")), 1);
  EXPECT_TRUE(PathExists(tasks + kKeptTask));

  EXPECT_EQ(Probe("--restore-machine", untouched), 0);
  EXPECT_FALSE(PathExists(tasks + kKeptTask));
  EXPECT_FALSE(PathExists(jobs + kKeptJob));
}
#endif

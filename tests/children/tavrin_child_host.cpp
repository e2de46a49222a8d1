// A host application that keeps running, for tests of what a running host sees when the
// machine changes under it. It loads the shipped library beside it, as tavrin-host does.
//   tavrin_child_host OUT GO COUNT
//       COUNT times: calls TavrinIsUpdaterEnabled and writes "result status enabled" to
//       OUT.I; before each call but the first it waits until GO.(I-1) exists. Then
//       TavrinRelease.
// Exit codes: 0 done, 2 the library or an export could not be loaded, 3 a wait timed out,
// 64 bad arguments.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "HostPlatform.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"
#include "tavrin/tavrin.h"

namespace {

bool WaitForFile(const std::string& path) {
  for (int i = 0; i < 6000 && !PathExists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return PathExists(path);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = host::CommandLineArguments(argc, argv);
  if (args.size() != 4) return 64;
  const std::string out = args[1];
  const std::string go = args[2];
  const int count = std::stoi(args[3]);

  host::LoadedLibrary library;
  std::string error;
  if (!library.Load(host::JoinFolder(host::ProgramFolder(), host::DefaultLibraryName()), error)) {
    return 2;
  }
  auto isEnabled =
      reinterpret_cast<decltype(&TavrinIsUpdaterEnabled)>(library.Find("TavrinIsUpdaterEnabled"));
  auto release = reinterpret_cast<decltype(&TavrinRelease)>(library.Find("TavrinRelease"));
  if (isEnabled == nullptr || release == nullptr) return 2;

  for (int i = 0; i < count; ++i) {
    if (i > 0 && !WaitForFile(go + "." + std::to_string(i - 1))) return 3;
    uint32_t status = 0xFFFFFFFFu;
    uint32_t enabled = 0xFFFFFFFFu;
    int32_t result = isEnabled(&status, &enabled);
    testsupport::WriteFileBytes(out + "." + std::to_string(i),
                                std::to_string(result) + " " + std::to_string(status) + " " +
                                    std::to_string(enabled));
  }
  release();
  return 0;
}

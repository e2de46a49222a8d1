// A host application that keeps running, for tests of what a running host sees when the
// machine changes under it. It loads the shipped library beside it, as tavrin-host does.
//   tavrin_child_host OUT GO COUNT
//       COUNT times: calls TavrinIsUpdaterEnabled and writes "result status enabled" to
//       OUT.I; before each call but the first it waits until GO.(I-1) exists. Then
//       TavrinRelease.
// Exit codes: 0 done, 2 the library or an export could not be loaded, 3 a wait timed out,
// 64 bad arguments.
#include <string>
#include <vector>

#include "HostExports.h"
#include "prefs/PrefsTestSupport.h"
#include "support/TestSupport.h"
#include "tavrin/tavrin.h"

int main(int argc, char** argv) {
  std::vector<std::string> args = host::CommandLineArguments(argc, argv);
  if (args.size() != 4) return 64;
  const std::string out = args[1];
  const std::string go = args[2];
  const int count = std::stoi(args[3]);

  host::LoadedLibrary library;
  host::Exports exports;
  if (!host::LoadExportsBesideProgram(library, exports)) return 2;

  for (int i = 0; i < count; ++i) {
    if (i > 0 && !prefstest::WaitForFile(go + "." + std::to_string(i - 1))) return 3;
    uint32_t status = 0xFFFFFFFFu;
    uint32_t enabled = 0xFFFFFFFFu;
    int32_t result = exports.TavrinIsUpdaterEnabled(&status, &enabled);
    testsupport::WriteFileBytes(
        out + "." + std::to_string(i),
        std::to_string(result) + " " + std::to_string(status) + " " + std::to_string(enabled));
  }
  exports.TavrinRelease();
  return 0;
}

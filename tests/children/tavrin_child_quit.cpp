// A host application whose start-up runs on a thread of its own: that thread asks whether the
// updater is enabled and runs the orchestration, the host joins it and then, on its main
// thread, starts the notifier at quit, as a host that keeps its start-up off the user
// interface does. It loads the shipped library beside it, as tavrin-host does.
//   tavrin_child_quit OUT GO
// Waits until GO exists, then lives once as above. OUT gets one line per call,
// "call=NAME result=R status=S", then "done".
// Exit codes: 0 done, 2 the library or an export could not be loaded, 3 GO did not come,
// 64 bad arguments.
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "ChildLife.h"
#include "prefs/PrefsTestSupport.h"
#include "support/TestSupport.h"

int main(int argc, char** argv) {
  std::vector<std::string> args = host::CommandLineArguments(argc, argv);
  if (args.size() != 3) return 64;
  const std::string out = args[1];
  const std::string go = args[2];

  host::LoadedLibrary library;
  host::Exports exports;
  if (!host::LoadExportsBesideProgram(library, exports)) return 2;
  if (!prefstest::WaitForFile(go)) return 3;

  std::string report;
  std::thread startUp([&] {
    uint32_t status = 0xFFFFFFFFu, enabled = 0xFFFFFFFFu;
    int32_t result = exports.TavrinIsUpdaterEnabled(&status, &enabled);
    report += "call=TavrinIsUpdaterEnabled" + host::ResultAndStatus(result, status) +
              " enabled=" + std::to_string(enabled) + "\n";
    status = 0xFFFFFFFFu;
    result = exports.TavrinGetLEIDList(&status);
    report += "call=TavrinGetLEIDList" + host::ResultAndStatus(result, status) + "\n";
  });
  startUp.join();
  uint32_t status = 0xFFFFFFFFu;
  int32_t result = exports.TavrinLaunchKRONotifierOnQuitIfReqd(&status);
  report +=
      "call=TavrinLaunchKRONotifierOnQuitIfReqd" + host::ResultAndStatus(result, status) + "\n";
  testsupport::WriteFileBytes(out, report + "done\n");
  return 0;
}

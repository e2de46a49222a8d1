// A host application that lives many times over, for tests of many hosts at once. It loads the
// shipped library beside it, as tavrin-host does, waits until GO exists, then runs COUNT whole
// lives, each the five exports in a host's order, and times every call.
//   tavrin_child_lives OUT GO COUNT
// Before life I it names the notifier's record file OUT.notifier.I (the notifier inherits the
// variable), so that every start of the notifier leaves a record of its own. At the end OUT
// gets one line per call, "life=I call=NAME result=R status=S us=MICROSECONDS" (no result for
// TavrinGetLibVersion, no status for TavrinRelease), then "done".
// Exit codes: 0 done, 2 the library or an export could not be loaded, 3 GO did not come,
// 64 bad arguments.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "HostExports.h"
#include "HostPlatform.h"
#include "prefs/PrefsTestSupport.h"
#include "support/NotifierRecord.h"
#include "support/TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

class Report {
 public:
  // Times one call; call returns the line's fields after the life and the name.
  template <typename Call>
  void Time(int life, const char* name, Call call) {
    const Clock::time_point start = Clock::now();
    const std::string fields = call();
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    text_ += "life=" + std::to_string(life) + " call=" + name + fields +
             " us=" + std::to_string(elapsed) + "\n";
  }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

std::string ResultAndStatus(int32_t result, uint32_t status) {
  return " result=" + std::to_string(result) + " status=" + std::to_string(status);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = host::CommandLineArguments(argc, argv);
  if (args.size() != 4) return 64;
  const std::string out = args[1];
  const std::string go = args[2];
  const int count = std::stoi(args[3]);

  host::LoadedLibrary library;
  host::Exports exports;
  if (!host::LoadExportsBesideProgram(library, exports)) return 2;
  // Every host starts its first life at the same moment as the others.
  if (!prefstest::WaitForFile(go)) return 3;

  Report report;
  for (int life = 0; life < count; ++life) {
    testsupport::SetEnvironment(testsupport::kNotifierRecordVariable,
                                out + ".notifier." + std::to_string(life));
    report.Time(life, "TavrinGetLibVersion", [&] {
      uint32_t status = 0xFFFFFFFFu, major = 0, minor = 0, micro = 0;
      char build[16] = {};
      char* buildText = build;
      exports.TavrinGetLibVersion(&status, &major, &minor, &micro, &buildText);
      return " status=" + std::to_string(status);
    });
    report.Time(life, "TavrinIsUpdaterEnabled", [&] {
      uint32_t status = 0xFFFFFFFFu, enabled = 0xFFFFFFFFu;
      int32_t result = exports.TavrinIsUpdaterEnabled(&status, &enabled);
      return ResultAndStatus(result, status) + " enabled=" + std::to_string(enabled);
    });
    report.Time(life, "TavrinGetLEIDList", [&] {
      uint32_t status = 0xFFFFFFFFu;
      int32_t result = exports.TavrinGetLEIDList(&status);
      return ResultAndStatus(result, status);
    });
    report.Time(life, "TavrinLaunchKRONotifierOnQuitIfReqd", [&] {
      uint32_t status = 0xFFFFFFFFu;
      int32_t result = exports.TavrinLaunchKRONotifierOnQuitIfReqd(&status);
      return ResultAndStatus(result, status);
    });
    report.Time(life, "TavrinRelease",
                [&] { return " result=" + std::to_string(exports.TavrinRelease()); });
  }
  testsupport::WriteFileBytes(out, report.Text() + "done\n");
  return 0;
}

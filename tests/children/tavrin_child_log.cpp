// A second process for the log tests; each mode uses a file target on FOLDER\NAME.
//   tavrin_child_log write FOLDER NAME ID COUNT BASE_MS STEP_MS
//       writes COUNT lines "child ID line I ..." with log times BASE_MS + I * STEP_MS
//   tavrin_child_log times FOLDER NAME TIME...
//       writes one line "t=TIME" with each log time given (ms since 1970)
//   tavrin_child_log hold FOLDER NAME MARKER
//       takes the log's mutex, creates MARKER and waits to be killed
//   tavrin_child_log start-on FOLDER NAME READY GO MESSAGE
//       creates READY, waits until GO exists, then starts the target and writes MESSAGE
//   tavrin_child_log start-and-write FOLDER NAME MARKER MESSAGE
//       creates MARKER, opens and starts the target (waiting for the mutex) and writes MESSAGE
// Exit codes: 0 done, 2 the target did not start, 64 bad arguments.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "log/LogTarget.h"
#include "platform/FileSystem.h"
#include "platform/NamedMutex.h"
#include "support/TestSupport.h"

namespace {

constexpr char16_t kEmpty[] = u"";

bool Write(hask::LogTargetDefault& target, const std::string& message, uint64_t time) {
  WideString wide = Utf8ToWide(message);
  return target.Write(hask::kLevelInfo, kEmpty, u"UPDATER", u"NOTIFIER", kEmpty, kEmpty, kEmpty,
                      wide.c_str(), /*args=*/nullptr, time);
}

// Lines of a fixed, recognisable shape, long enough that a torn line would show.
std::string ChildLine(const std::string& id, long index) {
  std::string line = "child " + id + " line " + std::to_string(index) + " ";
  line.append(60, static_cast<char>('a' + index % 26));
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 64;
  std::string mode = argv[1];
  hask::LogTargetDefault target(u"UPDATER");
  // Opening the log may already wait for its mutex: the marker comes first.
  if (mode == "start-and-write" && argc == 6) testsupport::WriteFileBytes(argv[4], "starting");
  target.SetLogFile(Utf8ToWide(argv[3]).c_str(), Utf8ToWide(argv[2]).c_str());

  if (mode == "write" && argc == 8) {
    std::string id = argv[4];
    long count = std::atol(argv[5]);
    uint64_t base = std::strtoull(argv[6], nullptr, 10);
    uint64_t step = std::strtoull(argv[7], nullptr, 10);
    if (!target.Start()) return 2;
    for (long i = 0; i < count; ++i) Write(target, ChildLine(id, i), base + i * step);
    target.Stop();
    return 0;
  }
  if (mode == "times") {
    if (!target.Start()) return 2;
    for (int i = 4; i < argc; ++i) {
      Write(target, std::string("t=") + argv[i], std::strtoull(argv[i], nullptr, 10));
    }
    return 0;
  }
  if (mode == "hold" && argc == 5) {
    if (!target.Start()) return 2;
    platform::NamedMutex mutex;
    if (!mutex.Create(argv[3]) ||
        mutex.Wait(platform::kWaitForever) != platform::WaitResult::Acquired) {
      return 2;
    }
    testsupport::WriteFileBytes(argv[4], "held");
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (mode == "start-on" && argc == 7) {
    testsupport::WriteFileBytes(argv[4], "ready");
    while (!PathExists(argv[5])) std::this_thread::yield();
    if (!target.Start()) return 2;
    Write(target, argv[6], 0);
    return 0;
  }
  if (mode == "start-and-write" && argc == 6) {
    if (!target.Start()) return 2;
    Write(target, argv[5], 0);
    return 0;
  }
  return 64;
}

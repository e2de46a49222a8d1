// A host application that calls the library while it ends. It loads the shipped library
// beside it, as tavrin-host does, and keeps it loaded to its end, as hosts do.
//   tavrin_child_exit handlers OUT   one life in main; after main has returned, one life in
//                                    an exit handler (atexit) and one in the destructor of a
//                                    global object.
//   tavrin_child_exit thread OUT     a second thread lives over and over; main returns after
//                                    the thread's first life, and a global object's destructor
//                                    lets the thread live two more lives before it joins it.
// A life is the five exports in a host's order. Each phase (main, atexit, destructor, thread)
// writes OUT.PHASE: one line per call, "call=NAME result=R status=S ...", then "done".
// Exit codes: 0 done, 2 the library or an export could not be loaded, 64 bad arguments.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ChildLife.h"
#include "support/TestSupport.h"

namespace {

// Made before main, so that it goes after everything that was made later, the library's
// own process-wide objects included.
class ExitTimeHost {
 public:
  ~ExitTimeHost() {
    if (mode == "handlers") Record("destructor", host::LiveOnce(exports));
    if (mode == "thread" && thread.joinable()) {
      const int seen = lives.load();
      while (lives.load() < seen + 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      stop.store(true);
      thread.join();
      Record("thread", threadText);
    }
  }

  void Record(const std::string& phase, const std::string& text) const {
    testsupport::WriteFileBytes(out + "." + phase, text + "done\n");
  }

  void Live() {
    while (!stop.load()) {
      threadText += host::LiveOnce(exports);
      lives.fetch_add(1);
    }
  }

  std::string mode;
  std::string out;
  host::Exports exports;
  std::thread thread;
  std::atomic<int> lives{0};
  std::atomic<bool> stop{false};
  std::string threadText;  // the thread's own until it is joined
};

ExitTimeHost g_host;

void LiveAtExit() { g_host.Record("atexit", host::LiveOnce(g_host.exports)); }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = host::CommandLineArguments(argc, argv);
  if (args.size() != 3 || (args[1] != "handlers" && args[1] != "thread")) return 64;
  // Never unloaded: the library stays in the process to its end.
  static host::LoadedLibrary* const library = new host::LoadedLibrary;
  if (!host::LoadExportsBesideProgram(*library, g_host.exports)) return 2;
  g_host.out = args[2];

  if (args[1] == "handlers") {
    // Registered before the library has made anything, so it runs after whatever the
    // library would have destroyed at exit.
    std::atexit(LiveAtExit);
    g_host.Record("main", host::LiveOnce(g_host.exports));
  } else {
    g_host.thread = std::thread([] { g_host.Live(); });
    while (g_host.lives.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  g_host.mode = args[1];
  return 0;
}

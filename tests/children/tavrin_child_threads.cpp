// A host application that calls the library from several threads at once, the first calls of
// the process among them. It loads the shipped library beside it, as tavrin-host does.
//   tavrin_child_threads OUT THREADS LIVES [release]
// THREADS threads, let go together before any call of the process, each live LIVES lives of
// the five exports. With "release" one more thread calls TavrinRelease while the others live,
// once for each life they have finished, until they are done. OUT gets each life's lines
// prefixed with "thread=T life=L ", then "releases=N other=K" (K calls of the releasing
// thread that did not return 1), then "done".
// Exit codes: 0 done, 2 the library or an export could not be loaded, 64 bad arguments.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "ChildLife.h"
#include "support/TestSupport.h"

int main(int argc, char** argv) {
  std::vector<std::string> args = host::CommandLineArguments(argc, argv);
  if (args.size() != 4 && !(args.size() == 5 && args[4] == "release")) return 64;
  const std::string out = args[1];
  const int threadCount = std::stoi(args[2]);
  const int lives = std::stoi(args[3]);
  const bool releasing = args.size() == 5;

  host::LoadedLibrary library;
  host::Exports exports;
  if (!host::LoadExportsBesideProgram(library, exports)) return 2;

  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<int> living{threadCount};
  std::atomic<long> livesDone{0};
  std::vector<std::string> texts(static_cast<std::size_t>(threadCount));
  std::vector<std::thread> threads;
  for (int t = 0; t < threadCount; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      std::string& text = texts[static_cast<std::size_t>(t)];
      for (int life = 0; life < lives; ++life) {
        text += host::LiveOnce(
            exports, "thread=" + std::to_string(t) + " life=" + std::to_string(life) + " ");
        livesDone.fetch_add(1);
      }
      living.fetch_sub(1);
    });
  }
  long releases = 0;
  long other = 0;
  std::thread releaser;
  if (releasing) {
    releaser = std::thread([&] {
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      // As many sessions again as the lives make, so that the log stays far below its
      // rollover size however fast the calls run.
      while (living.load() > 0) {
        if (releases < livesDone.load()) {
          if (exports.TavrinRelease() != 1) ++other;
          ++releases;
        }
        std::this_thread::yield();
      }
    });
  }
  while (ready.load() < threadCount + (releasing ? 1 : 0)) std::this_thread::yield();
  go.store(true);
  for (std::thread& thread : threads) thread.join();
  if (releaser.joinable()) releaser.join();

  std::string report;
  for (const std::string& text : texts) report += text;
  report += "releases=" + std::to_string(releases) + " other=" + std::to_string(other) + "\n";
  testsupport::WriteFileBytes(out, report + "done\n");
  return 0;
}

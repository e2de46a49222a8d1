// tavrin-host: calls the library's exports as a host application does, one subcommand per
// call, all in one process so that the library session lives across them.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Diagnose.h"
#include "HostExports.h"
#include "HostPlatform.h"
#include "scheduler/TaskListing.h"
#include "tavrin/tavrin.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitLibrary = 3;

// The library writes every status it is given; this value shows one it did not write.
constexpr uint32_t kUnwrittenStatus = 0xFFFFFFFFu;

// This is a printf format with one %s for the library's file name, so a percent sign added to the
// text has to be doubled.
const char kUsage[] =
    "Usage: tavrin-host [--library PATH] COMMAND...\n"
    "\n"
    "Loads the Tavrin library at run time and calls one export per command, in order,\n"
    "in one process, so that the library session lives across the calls.\n"
    "\n"
    "Commands:\n"
    "  version         TavrinGetLibVersion\n"
    "  is-enabled      TavrinIsUpdaterEnabled\n"
    "  ensure-tasks    TavrinGetLEIDList\n"
    "  launch-on-quit  TavrinLaunchKRONotifierOnQuitIfReqd\n"
    "  release         TavrinRelease\n"
    "  life            a host's life: version is-enabled ensure-tasks launch-on-quit release\n"
    "  tasks           the current user's tasks of this library as the Task Scheduler tells\n"
    "                  them (program, arguments, trigger, next run), one line each\n"
    "  diagnose        a read-only report for a person supporting a user: the library, the\n"
    "                  machine's facts and the enablement verdict, the updater's folders and\n"
    "                  programs, the user and admin preferences, the tasks, the missed-check\n"
    "                  verdict and the end of the log, as \"name: value\" lines under\n"
    "                  \"[Heading]\" lines. It changes nothing on disk and needs no library\n"
    "                  that loads\n"
    "\n"
    "Options:\n"
    "  --library PATH  the library to load (default: %s beside this program)\n"
    "  --help          this text\n"
    "\n"
    "Each call prints one line of name=value fields, for example\n"
    "  call=TavrinGetLibVersion status=0 major=10 minor=0 micro=0 build=1\n"
    "  call=TavrinIsUpdaterEnabled result=1 status=0 enabled=1\n"
    "  call=TavrinGetLEIDList result=1 status=0\n"
    "  call=TavrinRelease result=1\n"
    "result is the export's 0 or 1, status the code it handed back (0 nothing to report,\n"
    "1 the operation did not complete, 26 null argument, 27 suppressed by the administrator,\n"
    "28 non-administrator with User Account Control off).\n"
    "\n"
    "Exit status: 0 when every call was made, 2 for a usage error, 3 when the library or\n"
    "one of its exports cannot be loaded (for a command other than diagnose).\n";

// Carries out one command and prints its line or lines. A name it does not know prints nothing,
// which main prevents by checking the names first. The members of exports are called without a
// null test, so main must have resolved them all before any command other than diagnose.
void Run(const host::Exports& exports, const host::LibraryProbe& probe,
         const std::string& command) {
  uint32_t status = kUnwrittenStatus;
  if (command == "version") {
    uint32_t major = 0, minor = 0, micro = 0;
    char build[64] = {};
    // The export takes the address of a pointer, which an array cannot supply by itself. It is not
    // told the buffer's size, so the text has to fit in 63 characters and a terminator. The print
    // reads build, which is zeroed and so shows as empty when nothing was written.
    char* buildText = build;
    exports.TavrinGetLibVersion(&status, &major, &minor, &micro, &buildText);
    std::printf("call=TavrinGetLibVersion status=%u major=%u minor=%u micro=%u build=%s\n", status,
                major, minor, micro, build);
  } else if (command == "is-enabled") {
    // Starts at 0, so an export that leaves it alone is shown as enabled=0; status is the field
    // that reveals a missing write.
    uint32_t enabled = 0;
    int32_t result = exports.TavrinIsUpdaterEnabled(&status, &enabled);
    std::printf("call=TavrinIsUpdaterEnabled result=%d status=%u enabled=%u\n", result, status,
                enabled);
  } else if (command == "ensure-tasks") {
    int32_t result = exports.TavrinGetLEIDList(&status);
    std::printf("call=TavrinGetLEIDList result=%d status=%u\n", result, status);
  } else if (command == "launch-on-quit") {
    int32_t result = exports.TavrinLaunchKRONotifierOnQuitIfReqd(&status);
    std::printf("call=TavrinLaunchKRONotifierOnQuitIfReqd result=%d status=%u\n", result, status);
  } else if (command == "release") {
    std::printf("call=TavrinRelease result=%d\n", exports.TavrinRelease());
  } else if (command == "tasks") {
    // A diagnostic of the scheduler itself, asked directly rather than through an export.
    for (const std::string& line : scheduler::DescribeLibraryTasks())
      std::printf("%s\n", line.c_str());
  } else if (command == "diagnose") {
    // Works from the probe and never touches exports, which may be unresolved here.
    for (const std::string& line : host::DiagnoseReport(probe)) std::printf("%s\n", line.c_str());
  }
  // Flushed after every command, so that its output is out even if a later call into the library
  // ends the process, and stays in order with stderr.
  std::fflush(stdout);
}

}  // namespace

// Checks all arguments before anything is loaded, so a mistake in the last one means that no
// command runs. It then loads the library once, refuses to go on if a command needs what is not
// there, and runs the commands in the order given.
int main(int argc, char** argv) {
  std::vector<std::string> args = host::CommandLineArguments(argc, argv);
  std::string libraryPath;
  std::vector<std::string> commands;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      // Help wins over the commands before it, as none has run yet, but a faulty argument further
      // left is reported first.
      std::printf(kUsage, host::DefaultLibraryName().c_str());
      return 0;
    }
    if (arg == "--library") {
      if (i + 1 == args.size()) {
        std::fprintf(stderr, "tavrin-host: --library needs a path\n");
        return kExitUsage;
      }
      // Steps over the path so that it is not taken for a command. When the option is repeated,
      // the last path counts.
      libraryPath = args[++i];
    } else if (arg == "life") {
      // Expanded in place, so "life tasks" becomes six commands with tasks as the last.
      for (const char* step :
           {"version", "is-enabled", "ensure-tasks", "launch-on-quit", "release"}) {
        commands.push_back(step);
      }
    } else if (arg == "version" || arg == "is-enabled" || arg == "ensure-tasks" ||
               arg == "launch-on-quit" || arg == "release" || arg == "tasks" || arg == "diagnose") {
      commands.push_back(arg);
    } else {
      std::fprintf(stderr, "tavrin-host: unknown command '%s' (see --help)\n", arg.c_str());
      return kExitUsage;
    }
  }
  if (commands.empty()) {
    std::fprintf(stderr, "tavrin-host: no command given (see --help)\n");
    return kExitUsage;
  }
  if (libraryPath.empty()) {
    libraryPath = host::JoinFolder(host::ProgramFolder(), host::DefaultLibraryName());
  }

  // The report is made from the library's own code in this program, and tells what it
  // found of the library file; every other command calls the library.
  bool needsLibrary = false;
  // One command other than diagnose is enough to require the library. That includes tasks,
  // although its branch in Run calls no export.
  for (const std::string& command : commands) needsLibrary = needsLibrary || command != "diagnose";

  host::LibraryProbe probe;
  probe.path = libraryPath;
  // The function pointers in exports point into this library, so it has to stay loaded until the
  // last command has run; its destructor unloads it when main returns.
  host::LoadedLibrary library;
  // A failure is only noted here, since diagnose is meant to report it.
  probe.loaded = library.Load(libraryPath, probe.error);
  host::Exports exports;
  if (probe.loaded) {
    probe.version = library.FileVersion();
    // The search stops at the first export that is missing and the pointers after it stay null.
    // The check of missingExport below keeps Run from calling through them.
    if (const char* missing = host::ResolveExports(library, exports)) probe.missingExport = missing;
  }
  if (needsLibrary) {
    if (!probe.loaded) {
      std::fprintf(stderr, "tavrin-host: cannot load the library %s: %s\n", libraryPath.c_str(),
                   probe.error.c_str());
      return kExitLibrary;
    }
    if (!probe.missingExport.empty()) {
      std::fprintf(stderr, "tavrin-host: the library %s has no export %s\n", libraryPath.c_str(),
                   probe.missingExport.c_str());
      return kExitLibrary;
    }
  }
  // The same exports and probe serve every command; the probe tells the state at loading, not
  // after the calls.
  for (const std::string& command : commands) Run(exports, probe, command);
  return 0;
}

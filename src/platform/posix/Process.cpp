#include "platform/Process.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/Posix.h"

extern char** environ;

namespace platform {

namespace {

// The program a Windows command line names: a token in double quotation marks, else the
// text up to the first blank.
std::string ProgramOf(const std::string& commandLine) {
  if (!commandLine.empty() && commandLine[0] == '"') {
    std::string::size_type close = commandLine.find('"', 1);
    return commandLine.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  return commandLine.substr(0, commandLine.find_first_of(" \t"));
}

}  // namespace

bool StartDetachedProcess(const std::string& commandLine, uint32_t& error) {
  const std::string program = ToNativePath(ProgramOf(commandLine));
  if (program.empty()) {
    error = ENOENT;
    return false;
  }
  // The program receives the command line as its one argument, as a Windows program
  // receives its command line whole.
  std::string argument = commandLine;
  char* argv[] = {&argument[0], nullptr};
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    error = ENOMEM;
    return false;
  }
  // Nothing inherited beyond standard input, output and error.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // A middle process starts the program and ends at once; the program is then nobody's
  // child here, so the host is left no zombie and no child to wait for.
  pid_t middle = fork();
  if (middle < 0) {
    error = static_cast<uint32_t>(errno);
    posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  if (middle == 0) {
    pid_t started = 0;
    int result = posix_spawn(&started, program.c_str(), &actions, nullptr, argv, environ);
    _exit(result < 256 ? result : EINVAL);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(middle, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) {
    error = static_cast<uint32_t>(errno);
    return false;
  }
  if (!WIFEXITED(status)) {
    error = EINVAL;
    return false;
  }
  error = static_cast<uint32_t>(WEXITSTATUS(status));
  return error == 0;
}

}  // namespace platform

/*
 * Starts a program with its standard output redirected to a file, waits for it and reduces its end
 * to one number.
 */
#include "support/ProcessOutput.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "platform/posix/Posix.h"

extern char** environ;

namespace testsupport {

int RunWithOutput(const std::string& program, const std::vector<std::string>& args,
                  const std::string& outputFile) {
  std::string native = platform::ToNativePath(program);
  std::string output = platform::ToNativePath(outputFile);
  // The argument vector needs writable text, and its pointers stay good only while copies neither
  // grows nor goes.
  std::vector<std::string> copies(args);
  std::vector<char*> argv{native.data()};
  for (auto& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The file is opened as descriptor 1 in the child only, so this process's own output is
  // untouched.
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, native.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by a signal gives 128 plus its number: signal 9 reads as 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace testsupport

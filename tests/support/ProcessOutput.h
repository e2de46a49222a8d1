// Runs a program to its end and keeps what it printed, for tests that read a program's
// output the way a user would.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// Runs a program to its end with its standard output written to outputFile; returns its
// exit code, or -1 when it could not be started.
int RunWithOutput(const std::string& program, const std::vector<std::string>& args,
                  const std::string& outputFile);

}  // namespace testsupport

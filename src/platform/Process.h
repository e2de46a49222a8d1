// Starting another program without waiting for it, as Windows does with CreateProcessW and no
// application name: the command line's first token (in double quotation marks when it holds
// blanks) names the program, and the whole command line reaches it. The new process
// inherits the environment and the current folder, and no handle or descriptor beyond the
// standard ones.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// True when the program was started; else false with the system's error code in error.
// Nothing of the new process is kept: the caller neither waits for it nor can.
bool StartDetachedProcess(const std::string& commandLine, uint32_t& error);

}  // namespace platform

// Replacing a file by another in one step, so that readers see the old file or the new one.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Moves source over target, replacing it in one step (on Windows written through to the
// disk). Fails, leaving both files, where the OS refuses: on Windows while another process
// holds target open without allowing its deletion.
bool ReplaceFileAtomically(const std::string& source, const std::string& target);

// True where ReplaceFileAtomically is refused while another process has the target open.
extern const bool kReplaceRefusedWhileOpen;

}  // namespace platform

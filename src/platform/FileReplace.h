// Replacing a file's content in one step, so that readers see the old file or the new one.
#pragma once

#include <string>

namespace platform {

enum class ReplaceOutcome {
  Replaced,     // the new bytes stand in the file's place
  NotReplaced,  // no one-step replacement; the file may still be written in place
  Failed,       // the file cannot be written where it stands, or the new bytes could not be
                // written: leave it as it is
};

// Writes bytes to a new file beside target and puts it in target's place in one step,
// keeping what writing in place would keep: a symbolic link is followed and the file it
// names replaced; the file's permissions stay (mode and owner on POSIX; access control and
// attributes on Windows); a file that could not be opened for writing is left alone. The
// new file gets a name no other file has and is removed whenever it does not take the
// file's place. In every outcome but Replaced, target is unchanged.
ReplaceOutcome ReplaceFileContents(const std::string& target, const std::string& bytes);

// True where the replacement is refused while another process has the target open.
extern const bool kReplaceRefusedWhileOpen;

}  // namespace platform

// Replacing a file's content in one step, so that readers see the old file or the new one.
#pragma once

#include <string>

namespace platform {

enum class ReplaceOutcome {
  Replaced,     // the new bytes stand in the file's place
  NotReplaced,  // no one-step replacement; the file may still be written in place
  InUse,        // another opener has the file open denying writes: neither a replacement nor
                // a write in place is had until it closes the file, so try again later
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

// Removes the new files that replacements of target left beside it when their process died
// before the file took target's place: names of the form that ReplaceFileContents gives, and
// no others. Only for a caller that holds the lock under which every replacement of target is
// made, so that no live writer's file is among them.
void RemoveLeftoverReplacements(const std::string& target);

// Whether name is one that ReplaceFileContents gives a new file beside a file named fileName:
// fileName, a full stop, hexadecimal digits, ".tmp".
inline bool IsReplacementName(const std::string& fileName, const std::string& name) {
  const std::string::size_type digits = fileName.size() + 1;
  const std::string suffix = ".tmp";
  if (name.size() <= digits + suffix.size() || name.compare(0, fileName.size(), fileName) != 0 ||
      name[fileName.size()] != '.' ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  for (std::string::size_type i = digits; i < name.size() - suffix.size(); ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace platform

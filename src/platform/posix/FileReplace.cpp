#include "platform/FileReplace.h"

#include <stdio.h>

#include "platform/posix/Posix.h"

namespace platform {

const bool kReplaceRefusedWhileOpen = false;

bool ReplaceFileAtomically(const std::string& source, const std::string& target) {
  if (source.empty() || target.empty()) return false;
  return rename(ToNativePath(source).c_str(), ToNativePath(target).c_str()) == 0;
}

}  // namespace platform

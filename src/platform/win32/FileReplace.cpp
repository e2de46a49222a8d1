#include "platform/FileReplace.h"

#include "platform/win32/WindowsHeaders.h"

namespace platform {

const bool kReplaceRefusedWhileOpen = true;

bool ReplaceFileAtomically(const std::string& source, const std::string& target) {
  if (source.empty() || target.empty()) return false;
  return MoveFileExW(AsWide(ToWidePath(source)), AsWide(ToWidePath(target)),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

}  // namespace platform

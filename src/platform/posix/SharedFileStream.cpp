#include "platform/SharedFileStream.h"

#include "platform/posix/Posix.h"

namespace platform {

// POSIX has no share modes: the open is a plain one and other openers may also write.
const bool kDenyWriteEnforced = false;

std::FILE* OpenFileDenyWrite(const std::string& path, const char* mode) {
  if (path.empty() || mode == nullptr) return nullptr;
  return std::fopen(ToNativePath(path).c_str(), mode);
}

}  // namespace platform

/*
 * Opens a C stream whose file others may still read but not open for writing, after turning the
 * UTF-8 path and mode into UTF-16.
 */
#include "platform/SharedFileStream.h"

#include <share.h>

#include "platform/win32/WindowsHeaders.h"

namespace platform {

const bool kDenyWriteEnforced = true;

std::FILE* OpenSystemFileDenyWrite(const std::string& path, const char* mode) {
  if (path.empty() || mode == nullptr) return nullptr;
  WideString widePath = ToWidePath(path);
  WideString wideMode = Utf8ToWide(mode);
  return _wfsopen(AsWide(widePath), AsWide(wideMode), _SH_DENYWR);
}

}  // namespace platform

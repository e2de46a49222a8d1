#include "platform/FileReplace.h"

#include "platform/win32/WindowsHeaders.h"

namespace platform {

const bool kReplaceRefusedWhileOpen = true;

bool ReplaceFileAtomically(const std::string& source, const std::string& target) {
  if (source.empty() || target.empty()) return false;
  return MoveFileExW(AsWide(ToWidePath(source)), AsWide(ToWidePath(target)),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

bool ShiftFileModifiedTime(const std::string& path, int64_t intervals) {
  ScopedHandle file(CreateFileW(AsWide(ToWidePath(path)), FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, /*hTemplateFile=*/nullptr));
  FILETIME written;
  if (!file.IsValid() || !GetFileTime(file.Get(), nullptr, nullptr, &written)) return false;
  uint64_t stamp = (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
  stamp += static_cast<uint64_t>(intervals);
  written.dwLowDateTime = static_cast<DWORD>(stamp);
  written.dwHighDateTime = static_cast<DWORD>(stamp >> 32);
  return SetFileTime(file.Get(), nullptr, nullptr, &written) != FALSE;
}

}  // namespace platform

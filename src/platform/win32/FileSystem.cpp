/*
 * Answers questions about files and folders and makes small changes to them, converting each UTF-8
 * path to UTF-16 for the Win32 call. Nothing is kept between calls, so an answer can be out of
 * date by the time the caller acts on it.
 */
#include "platform/FileSystem.h"

#include "platform/win32/WindowsHeaders.h"

#include <shlwapi.h>

bool PathExists(const std::string& path) {
  return PathFileExistsW(platform::AsWide(ToWidePath(path))) != FALSE;
}

// The attributes come without opening the file, so a file that another program holds
// without sharing still shows.
bool FileExists(const std::string& path) {
  DWORD attributes = GetFileAttributesW(platform::AsWide(ToWidePath(path)));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool RemoveFile(const std::string& path) {
  return DeleteFileW(platform::AsWide(ToWidePath(path))) != FALSE;
}

// Gives 100-nanosecond ticks since 1601 in local time. The shift uses the daylight-saving rule in
// force now, not at the time of the write, so the value for an unchanged file can move by an hour.
// On failure out keeps its value.
bool GetFileModifiedTime(const std::string& path, int64_t& out) {
  platform::ScopedHandle file(CreateFileW(platform::AsWide(ToWidePath(path)), GENERIC_READ,
                                          FILE_SHARE_READ, /*lpSecurityAttributes=*/nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                          /*hTemplateFile=*/nullptr));
  if (!file.IsValid()) return false;
  FILETIME written;
  FILETIME local;
  if (!GetFileTime(file.Get(), nullptr, nullptr, &written) ||
      !FileTimeToLocalFileTime(&written, &local)) {
    return false;
  }
  out = static_cast<int64_t>((static_cast<uint64_t>(local.dwHighDateTime) << 32) |
                             local.dwLowDateTime);
  return true;
}

namespace platform {

// Makes the last folder of the path; a missing parent gives Failed. AlreadyExists also comes back
// when a file has the name.
CreateFolderResult CreateSingleFolder(const std::string& path) {
  if (CreateDirectoryW(AsWide(ToWidePath(path)), /*lpSecurityAttributes=*/nullptr)) {
    return CreateFolderResult::Created;
  }
  return GetLastError() == ERROR_ALREADY_EXISTS ? CreateFolderResult::AlreadyExists
                                                : CreateFolderResult::Failed;
}

}  // namespace platform

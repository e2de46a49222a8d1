// The stand-in's base folders come from the environment (see Locations.h), so that each
// test or demo run can give every folder a directory of its own.
#include "platform/Locations.h"

#include <algorithm>

#include "platform/FileSystem.h"
#include "platform/posix/Posix.h"

namespace {

std::string LibraryPathFromEnvironment(const char* name, const char* defaultBelowHome) {
  std::string home = platform::EnvironmentOr("HOME", "/tmp");
  std::string path = platform::EnvironmentOr(name, home + "/" + defaultBelowHome);
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

}  // namespace

bool GetShellFolderPath(int folderId, std::string& out, bool create) {
  std::string path;
  switch (folderId & ~kFolderFlagCreate) {
    case kFolderLocalAppData:
      path = LibraryPathFromEnvironment("TAVRIN_LOCAL_APPDATA", ".local/share/tavrin/LocalAppData");
      break;
    case kFolderCommonFilesX86:
      path = LibraryPathFromEnvironment("TAVRIN_COMMON_FILES_X86",
                                        ".local/share/tavrin/CommonFilesX86");
      break;
    default:
      return false;
  }
  // The shell makes its own folder, parents included, when asked to; the stand-in does likewise.
  if ((folderId & kFolderFlagCreate) != 0 && !CreateDirectoryRecursive(path)) return false;
  // Like the shell, the lookup finds only a folder that exists.
  if (!PathExists(path)) return false;
  out = path;
  return true;
}

bool GetTempFolderPath(std::string& out, bool create) {
  std::string path = platform::TempFolderFromEnvironment();
  if (create && !PathExists(path) &&
      platform::CreateSingleFolder(path) == platform::CreateFolderResult::Failed) {
    return false;
  }
  out = path;
  return true;
}

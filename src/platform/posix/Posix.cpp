#include "platform/posix/Posix.h"

#include <algorithm>
#include <cstdlib>

namespace platform {

std::string ToNativePath(const std::string& path) {
  std::string native = path;
  std::replace(native.begin(), native.end(), '\\', '/');
  return native;
}

std::string EnvironmentOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : fallback;
}

std::string TempFolderFromEnvironment() {
  std::string folder = EnvironmentOr("TAVRIN_TEMP", EnvironmentOr("TMPDIR", "/tmp"));
  std::replace(folder.begin(), folder.end(), '/', '\\');
  if (folder.back() != '\\') folder.push_back('\\');
  return folder;
}

}  // namespace platform

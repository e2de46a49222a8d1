/*
 * Converts paths between library and native form and reads environment variables, with
 * EnvironmentValue beneath the other lookups so that an empty variable counts as unset in each.
 */
#include "platform/posix/Posix.h"

#include <algorithm>
#include <cstdlib>

namespace platform {

std::string ToNativePath(const std::string& path) {
  std::string native = path;
  std::replace(native.begin(), native.end(), '\\', '/');
  return native;
}

const char* EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  // Points into the environment itself, so a later setenv may invalidate it; EnvironmentOr returns
  // a copy.
  return value != nullptr && *value != '\0' ? value : nullptr;
}

std::string EnvironmentOr(const char* name, const std::string& fallback) {
  const char* value = EnvironmentValue(name);
  return value != nullptr ? std::string(value) : fallback;
}

std::string TempFolderFromEnvironment() {
  std::string folder = EnvironmentOr("TAVRIN_TEMP", EnvironmentOr("TMPDIR", "/tmp"));
  std::replace(folder.begin(), folder.end(), '/', '\\');
  // back() needs a non-empty string: empty values were passed over and the last fallback is
  // "/tmp", which ends as "\tmp\".
  if (folder.back() != '\\') folder.push_back('\\');
  return folder;
}

}  // namespace platform

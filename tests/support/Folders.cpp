// Folder helpers that the standard library gives on both systems; only the separator differs.
#include <algorithm>
#include <filesystem>

#include "support/TestSupport.h"

namespace testsupport {
namespace {

std::filesystem::path NativePath(std::string path) {
  if (std::filesystem::path::preferred_separator == '/') {
    std::replace(path.begin(), path.end(), '\\', '/');
  }
  return std::filesystem::path(path);
}

}  // namespace

std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;  // a folder that is not there has no entries
  for (const auto& entry : std::filesystem::directory_iterator(NativePath(folder), error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

ScopedCurrentFolder::ScopedCurrentFolder(const std::string& folder)
    : saved_(std::filesystem::current_path()) {
  std::filesystem::current_path(NativePath(folder));
}

ScopedCurrentFolder::~ScopedCurrentFolder() {
  std::error_code ignored;
  std::filesystem::current_path(saved_, ignored);
}

}  // namespace testsupport

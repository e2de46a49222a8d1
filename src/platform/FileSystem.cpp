/*
 * Joins and splits paths purely as text and creates missing folders from the top down, each parent
 * before its child.
 */
#include "platform/FileSystem.h"

std::string JoinPath(const std::string& folder, const std::string& component) {
  if (folder.empty()) return component;
  if (component.empty()) return folder;
  // A folder such as the temporary one may already end in a backslash; a second must not follow.
  if (folder.back() == '\\') return folder + component;
  return folder + '\\' + component;
}

std::string GetParentFolder(const std::string& path) {
  if (path.size() >= kMaxPathBytes) return std::string();
  std::string::size_type slash = path.rfind('\\');
  if (slash == std::string::npos) return std::string();
  // The separator goes too: "C:\a" gives "C:", which has no parent and so ends the recursion below
  // at the latest.
  return path.substr(0, slash);
}

bool CreateDirectoryRecursive(const std::string& path) {
  if (PathExists(path)) return true;
  std::string parent = GetParentFolder(path);
  if (!parent.empty() && !CreateDirectoryRecursive(parent)) return false;
  if (PathExists(path)) return true;
  // Another process may create the folder between the test and the call.
  return platform::CreateSingleFolder(path) != platform::CreateFolderResult::Failed ||
         PathExists(path);
}

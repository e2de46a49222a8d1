// Paths are UTF-8 with a single backslash as the only separator; the platform layer turns
// them into what the OS takes at the call.
#pragma once

#include <cstdint>
#include <string>

// Paths of this many UTF-8 bytes or more have no parent (the Windows MAX_PATH buffers).
constexpr std::size_t kMaxPathBytes = 260;

std::string JoinPath(const std::string& folder, const std::string& component);
std::string GetParentFolder(const std::string& path);
bool CreateDirectoryRecursive(const std::string& path);
bool PathExists(const std::string& path);
// Something other than a folder is at the path, whether or not it can be opened.
bool FileExists(const std::string& path);
bool RemoveFile(const std::string& path);

// Last-write time as 100-ns intervals since 1601, in local time. Leaves out untouched on failure.
bool GetFileModifiedTime(const std::string& path, int64_t& out);

namespace platform {

// Outcome of creating one folder whose parent exists.
enum class CreateFolderResult { Created, AlreadyExists, Failed };
CreateFolderResult CreateSingleFolder(const std::string& path);

}  // namespace platform

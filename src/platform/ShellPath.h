// The shell's path functions, each on a buffer of 260 UTF-16 units as Windows takes them,
// and the shell's creation of a folder with its parents. Paths are UTF-8 in and out. A
// function that fails leaves its path as it was. Only the backslash separates folders here,
// except where a function's own comment names the forward slash too.
#pragma once

#include <string>

#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace platform {

// Units of the buffer, its terminating zero included.
constexpr std::size_t kShellPathCapacity = 260;

// PathAppendW: folder, one backslash, more (its leading backslashes dropped), and then "."
// and ".." components resolved. A more that is a full path replaces the folder.
bool AppendToPath(std::string& path, const std::string& more);

// PathRenameExtensionW: the extension of the last component replaced, or one added. An
// extension runs from the last dot to the end, unless a backslash or a blank follows it.
bool RenamePathExtension(std::string& path, const std::string& extension);

// PathRemoveExtensionW.
void RemovePathExtension(std::string& path);

// PathAddExtensionW: fails when the path has an extension already. The extension must not be
// empty: Windows documents ".exe" in its place.
bool AddPathExtension(std::string& path, const std::string& extension);

// PathRemoveFileSpecW: drops the last component and its backslash; a root keeps its
// backslash. False when nothing was removed.
bool RemovePathFileSpec(std::string& path);

// PathFindFileNameW: the last component, which a backslash, a forward slash or a drive's
// colon ends; a separator that ends the path begins no component.
std::string FindPathFileName(const std::string& path);

// PathIsFileSpecW: neither a backslash nor a colon.
bool IsPathFileSpec(const std::string& path);

// SHCreateDirectoryExW: makes the folder and its missing parents. A relative path is
// refused and makes nothing.
CreateFolderResult CreateFolderWithParents(const std::string& path);

}  // namespace platform

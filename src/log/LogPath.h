// Path pieces of the log's files, on the 260-character buffers that Windows' path
// functions take: each fails, leaving its argument as it was, when the result would not fit.
#pragma once

#include "platform/Text.h"

namespace hask {

constexpr std::size_t kLogPathCapacity = 260;

// folder, one backslash, name.
bool AppendPathPiece(WideString& path, const WideString& name);
// Replaces the extension of the last component (or adds one).
bool RenameExtension(WideString& path, const WideString& extension);
// Drops the extension of the last component.
void RemoveExtension(WideString& path);
// Drops the last component and its separator; a root keeps its backslash.
void RemoveLastComponent(WideString& path);
WideString FindFileName(const WideString& path);
// A name with no folder or drive part.
bool IsBareFileName(const WideString& name);

}  // namespace hask

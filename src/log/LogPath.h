// The shell's path functions (platform/ShellPath.h) on the log's wide paths. Each fails,
// leaving its argument as it was, when the result would not fit the shell's buffer.
#pragma once

#include "platform/Text.h"

namespace hask {

// PathAppendW.
bool AppendPathPiece(WideString& path, const WideString& name);
// PathRenameExtensionW.
bool RenameExtension(WideString& path, const WideString& extension);
// PathRemoveExtensionW.
void RemoveExtension(WideString& path);
// PathAddExtensionW; an empty extension adds nothing and fails.
bool AddExtension(WideString& path, const WideString& extension);
// PathRemoveFileSpecW.
void RemoveLastComponent(WideString& path);
// PathFindFileNameW.
WideString FindFileName(const WideString& path);
// PathIsFileSpecW: a name with no folder or drive part.
bool IsBareFileName(const WideString& name);

}  // namespace hask

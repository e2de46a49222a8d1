// C runtime files opened so that other openers may read them but not write them meanwhile.
#pragma once

#include <cstdio>
#include <string>

namespace platform {

// Opens the UTF-8 path with a C runtime mode string ("rb", "wb"); null on failure.
std::FILE* OpenFileDenyWrite(const std::string& path, const char* mode);

// True where the OS refuses other openers write access while such a file is open.
extern const bool kDenyWriteEnforced;

}  // namespace platform

// Helpers shared by the stand-in platform layer.
#pragma once

#include <string>

namespace platform {

// Library paths use backslashes; the stand-in turns them into slashes at the OS call.
std::string ToNativePath(const std::string& path);

// An environment variable's value; null when it is unset or empty.
const char* EnvironmentValue(const char* name);

// Reads an environment variable; fallback when it is unset or empty.
std::string EnvironmentOr(const char* name, const std::string& fallback);

// The stand-in's temporary folder, in library form with a trailing backslash as Windows
// gives it: TAVRIN_TEMP, else TMPDIR, else /tmp.
std::string TempFolderFromEnvironment();

}  // namespace platform

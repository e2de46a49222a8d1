// The library's five exports, found in a library loaded at run time.
#pragma once

#include <string>

#include "HostPlatform.h"
#include "tavrin/tavrin.h"

namespace host {

struct Exports {
  decltype(&TavrinGetLEIDList) getLEIDList = nullptr;
  decltype(&TavrinGetLibVersion) getLibVersion = nullptr;
  decltype(&TavrinIsUpdaterEnabled) isUpdaterEnabled = nullptr;
  decltype(&TavrinLaunchKRONotifierOnQuitIfReqd) launchOnQuit = nullptr;
  decltype(&TavrinRelease) release = nullptr;
};

template <typename Function>
bool ResolveExport(const LoadedLibrary& library, const char* name, Function& out,
                   const char*& missing) {
  out = reinterpret_cast<Function>(library.Find(name));
  if (out == nullptr) missing = name;
  return out != nullptr;
}

// Finds all five; the name of the first one missing, or null when all were found.
inline const char* ResolveExports(const LoadedLibrary& library, Exports& exports) {
  const char* missing = nullptr;
  if (ResolveExport(library, "TavrinGetLEIDList", exports.getLEIDList, missing) &&
      ResolveExport(library, "TavrinGetLibVersion", exports.getLibVersion, missing) &&
      ResolveExport(library, "TavrinIsUpdaterEnabled", exports.isUpdaterEnabled, missing) &&
      ResolveExport(library, "TavrinLaunchKRONotifierOnQuitIfReqd", exports.launchOnQuit,
                    missing) &&
      ResolveExport(library, "TavrinRelease", exports.release, missing)) {
    return nullptr;
  }
  return missing;
}

// Loads the library beside this program, as a host ships it, and finds its five exports.
inline bool LoadExportsBesideProgram(LoadedLibrary& library, Exports& exports) {
  std::string error;
  return library.Load(JoinFolder(ProgramFolder(), DefaultLibraryName()), error) &&
         ResolveExports(library, exports) == nullptr;
}

}  // namespace host

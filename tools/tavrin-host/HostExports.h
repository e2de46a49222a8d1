// The library's exports, found in a library loaded at run time: one member per row of the
// library's table of exports, named as the export.
#pragma once

#include <cstddef>
#include <string>

#include "HostPlatform.h"
#include "tavrin/tavrin.h"

namespace host {

struct Exports {
#define TAVRIN_EXPORT(Ordinal, Name, Shape) decltype(&::Name) Name = nullptr;
#include "api/ExportTable.def"
};

// How many exports the library has.
constexpr std::size_t kExportCount = 0
#define TAVRIN_EXPORT(Ordinal, Name, Shape) +1
#include "api/ExportTable.def"
    ;

template <typename Function>
bool ResolveExport(const LoadedLibrary& library, const char* name, Function& out,
                   const char*& missing) {
  out = reinterpret_cast<Function>(library.Find(name));
  if (out == nullptr) missing = name;
  return out != nullptr;
}

// Finds them all, in the order of their ordinals; the name of the first one missing, or null
// when all were found.
inline const char* ResolveExports(const LoadedLibrary& library, Exports& exports) {
  const char* missing = nullptr;
  const bool found = true
#define TAVRIN_EXPORT(Ordinal, Name, Shape) &&ResolveExport(library, #Name, exports.Name, missing)
#include "api/ExportTable.def"
      ;
  return found ? nullptr : missing;
}

// Loads the library beside this program, as a host ships it, and finds its exports.
inline bool LoadExportsBesideProgram(LoadedLibrary& library, Exports& exports) {
  std::string error;
  return library.Load(JoinFolder(ProgramFolder(), DefaultLibraryName()), error) &&
         ResolveExports(library, exports) == nullptr;
}

}  // namespace host

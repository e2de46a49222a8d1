/*
 * Edits and inspects UTF-8 paths through the Windows shell functions, which work on UTF-16. The
 * editing functions go through Edit, which copies the path into a fixed PathBuffer, lets one shell
 * call change it in place and converts the result back only on success. The others pass a
 * converted string straight to the shell and leave their argument alone.
 */
#include "platform/ShellPath.h"

#include "platform/win32/WindowsHeaders.h"

#include <shlobj.h>
#include <shlwapi.h>

namespace platform {
namespace {

// The path in a buffer of the shell's size; false when it does not fit.
class PathBuffer {
 public:
  explicit PathBuffer(const std::string& path) {
    WideString wide = Utf8ToWide(path);
    // Strictly less, so that at least one zero unit of the cleared array remains as the
    // terminator; copy adds none.
    fits_ = wide.size() < kShellPathCapacity;
    if (fits_) wide.copy(reinterpret_cast<char16_t*>(units_), wide.size());
  }
  bool Fits() const { return fits_; }
  wchar_t* Get() { return units_; }
  std::string Text() const { return WideToUtf8(FromWide(units_)); }

 private:
  wchar_t units_[kShellPathCapacity] = {};
  bool fits_ = false;
};

// Runs one shell function on the path's buffer and takes the result when it succeeded.
template <typename Call>
bool Edit(std::string& path, Call call) {
  PathBuffer buffer(path);
  if (!buffer.Fits() || !call(buffer.Get())) return false;
  // Reached only on success, so a path that does not fit or an edit the shell refuses leaves the
  // caller's string as it was.
  path = buffer.Text();
  return true;
}

}  // namespace

bool AppendToPath(std::string& path, const std::string& more) {
  WideString wideMore = ToWidePath(more);
  return Edit(path, [&](wchar_t* units) { return PathAppendW(units, AsWide(wideMore)) != FALSE; });
}

bool RenamePathExtension(std::string& path, const std::string& extension) {
  WideString wideExtension = ToWidePath(extension);
  return Edit(path, [&](wchar_t* units) {
    return PathRenameExtensionW(units, AsWide(wideExtension)) != FALSE;
  });
}

void RemovePathExtension(std::string& path) {
  Edit(path, [](wchar_t* units) {
    PathRemoveExtensionW(units);
    return true;
  });
}

bool AddPathExtension(std::string& path, const std::string& extension) {
  if (extension.empty()) return false;
  WideString wideExtension = ToWidePath(extension);
  // An existing extension is kept: adding .log to a.txt returns false and changes nothing.
  return Edit(path, [&](wchar_t* units) {
    return PathAddExtensionW(units, AsWide(wideExtension)) != FALSE;
  });
}

bool RemovePathFileSpec(std::string& path) {
  return Edit(path, [](wchar_t* units) { return PathRemoveFileSpecW(units) != FALSE; });
}

std::string FindPathFileName(const std::string& path) {
  WideString wide = ToWidePath(path);
  // The shell returns a pointer into wide, so wide has to be a named local that outlives the
  // conversion.
  return WideToUtf8(FromWide(PathFindFileNameW(AsWide(wide))));
}

bool IsPathFileSpec(const std::string& path) {
  return PathIsFileSpecW(AsWide(ToWidePath(path))) != FALSE;
}

CreateFolderResult CreateFolderWithParents(const std::string& path) {
  switch (SHCreateDirectoryExW(/*hwnd=*/nullptr, AsWide(ToWidePath(path)),
                               /*psa=*/nullptr)) {
    case ERROR_SUCCESS:
      return CreateFolderResult::Created;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return CreateFolderResult::AlreadyExists;
    default:
      return CreateFolderResult::Failed;
  }
}

}  // namespace platform

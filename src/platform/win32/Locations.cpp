#include "platform/Locations.h"

#include "platform/win32/WindowsHeaders.h"

#include <shlobj.h>
#include <shlwapi.h>

namespace {

using platform::AsWide;

// An item-id list from the shell, freed through the shell's allocator.
class ScopedItemIdList {
 public:
  ScopedItemIdList() = default;
  ~ScopedItemIdList() { Reset(); }
  ScopedItemIdList(ScopedItemIdList&& other) noexcept : list_(other.list_) {
    other.list_ = nullptr;
  }
  ScopedItemIdList& operator=(ScopedItemIdList&& other) noexcept {
    if (this != &other) {
      Reset();
      list_ = other.list_;
      other.list_ = nullptr;
    }
    return *this;
  }
  ScopedItemIdList(const ScopedItemIdList&) = delete;
  ScopedItemIdList& operator=(const ScopedItemIdList&) = delete;

  LPITEMIDLIST* Receive() {
    Reset();
    return &list_;
  }
  LPCITEMIDLIST Get() const { return list_; }

  void Reset() {
    if (list_ == nullptr) return;
    DWORD error = GetLastError();
    IMalloc* allocator = nullptr;
    if (SUCCEEDED(SHGetMalloc(&allocator)) && allocator != nullptr) {
      allocator->Free(list_);
      allocator->Release();
    }
    list_ = nullptr;
    SetLastError(error);
  }

 private:
  LPITEMIDLIST list_ = nullptr;
};

bool TryShellFolder(int folderId, wchar_t (&buffer)[MAX_PATH]) {
  ScopedItemIdList list;
  if (FAILED(SHGetSpecialFolderLocation(/*hwnd=*/nullptr, folderId, list.Receive()))) return false;
  return SHGetPathFromIDListW(list.Get(), buffer) != FALSE;
}

// True when the folder exists afterwards; another process may have made it meanwhile.
bool CreateFolderIfMissing(const wchar_t* path) {
  if (PathFileExistsW(path)) return true;
  return CreateDirectoryW(path, /*lpSecurityAttributes=*/nullptr) ||
         GetLastError() == ERROR_ALREADY_EXISTS;
}

}  // namespace

bool GetShellFolderPath(int folderId, std::string& out, bool create) {
  wchar_t buffer[MAX_PATH] = {};
  // Tried twice before giving up: one failed lookup is not taken as final.
  if (!TryShellFolder(folderId, buffer)) {
    buffer[0] = L'\0';
    if (!TryShellFolder(folderId, buffer)) return false;
  }
  out = WideToUtf8(platform::FromWide(buffer));
  return !create || CreateFolderIfMissing(buffer);
}

bool GetTempFolderPath(std::string& out, bool create) {
  constexpr DWORD kUnits = 520;
  wchar_t buffer[kUnits] = {};
  // A result beyond the buffer is the size it would need: nothing was written.
  DWORD length = GetTempPathW(kUnits, buffer);
  if (length == 0 || length >= kUnits) return false;
  // Expands 8.3 names; a failure leaves the short form, which still works.
  GetLongPathNameW(buffer, buffer, kUnits);
  if (create && !CreateFolderIfMissing(buffer)) return false;
  out = WideToUtf8(platform::FromWide(buffer));
  return true;
}

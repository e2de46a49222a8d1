#include "platform/FileReplace.h"

#include <algorithm>
#include <cwchar>
#include <vector>

#include "platform/win32/WindowsHeaders.h"

namespace platform {

const bool kReplaceRefusedWhileOpen = true;

namespace {

// Attributes that a file written in place keeps and that may be set on a new file.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

std::wstring Wide(const std::string& path) {
  WideString wide = ToWidePath(path);
  return std::wstring(AsWide(wide));
}

// The file a symbolic link names, as an open of the link reaches it; any other path as it is.
std::wstring FollowLinks(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return path;
  }
  ScopedHandle file(CreateFileW(path.c_str(), /*dwDesiredAccess=*/0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, /*hTemplateFile=*/nullptr));
  if (!file.IsValid()) return path;
  const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  DWORD size = GetFinalPathNameByHandleW(file.Get(), /*lpszFilePath=*/nullptr, 0, flags);
  if (size == 0) return path;
  std::wstring named(size, L'\0');
  DWORD length = GetFinalPathNameByHandleW(file.Get(), &named[0], size, flags);
  if (length == 0 || length >= size) return path;
  named.resize(length);
  return named;
}

// The error of an open for writing such as writing in place makes, closed again; 0 when
// the open succeeds.
DWORD WriteOpenError(const std::wstring& path) {
  ScopedHandle probe(CreateFileW(path.c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, /*hTemplateFile=*/nullptr));
  return probe.IsValid() ? 0 : GetLastError();
}

// Creates a file beside target that no other file has the name of.
ScopedHandle CreateFreshFile(const std::wstring& target, std::wstring& freshPath) {
  static volatile LONG counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    wchar_t suffix[48];
    std::swprintf(suffix, sizeof suffix / sizeof suffix[0], L".%lx%llx%lx.tmp",
                  GetCurrentProcessId(), static_cast<unsigned long long>(GetTickCount64()),
                  static_cast<unsigned long>(InterlockedIncrement(&counter)));
    freshPath = target + suffix;
    ScopedHandle file(CreateFileW(freshPath.c_str(), GENERIC_WRITE, /*dwShareMode=*/0,
                                  /*lpSecurityAttributes=*/nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, /*hTemplateFile=*/nullptr));
    if (file.IsValid() || GetLastError() != ERROR_FILE_EXISTS) return file;
  }
  return ScopedHandle();
}

bool WriteAll(HANDLE file, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(file, bytes.data() + done, chunk, &wrote, /*lpOverlapped=*/nullptr) ||
        wrote == 0) {
      return false;
    }
    done += wrote;
  }
  return true;
}

// Gives the new file the owner, group and access control list of the one it replaces;
// false when they cannot be kept.
bool TakeSecurity(const std::wstring& from, const std::wstring& to) {
  const SECURITY_INFORMATION kept =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD size = 0;
  GetFileSecurityW(from.c_str(), kept, /*pSecurityDescriptor=*/nullptr, 0, &size);
  if (size == 0) return false;
  std::vector<unsigned char> descriptor(size);
  return GetFileSecurityW(from.c_str(), kept, descriptor.data(), size, &size) &&
         SetFileSecurityW(to.c_str(), kept, descriptor.data());
}

}  // namespace

ReplaceOutcome ReplaceFileContents(const std::string& target, const std::string& bytes) {
  if (target.empty()) return ReplaceOutcome::Failed;
  std::wstring path = FollowLinks(Wide(target));
  DWORD attributes = GetFileAttributesW(path.c_str());
  bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists) {
    // Writing in place opens the file for writing; what that open refuses stays as it is.
    // The read-only attribute is asked for itself: it binds every user on Windows, but
    // not a root user under Wine.
    if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) {
      return ReplaceOutcome::Failed;
    }
    // A reader that shares no writes (a preference file's own streams open it so) lets go
    // of it in a moment; any other refusal stays.
    const DWORD refused = WriteOpenError(path);
    if (refused != 0) {
      return refused == ERROR_SHARING_VIOLATION ? ReplaceOutcome::InUse : ReplaceOutcome::Failed;
    }
  }
  std::wstring fresh;
  ScopedHandle file = CreateFreshFile(path, fresh);
  if (!file.IsValid()) return ReplaceOutcome::NotReplaced;
  bool written = WriteAll(file.Get(), bytes);
  file.Reset();
  if (!written) {
    DeleteFileW(fresh.c_str());
    return ReplaceOutcome::Failed;
  }
  // ReplaceFileW would keep access control and attributes, but it is no single step: under
  // Wine it moves the old file aside first, and a process ended between its steps leaves
  // no file at all. So the new file takes them itself and one rename puts it in place.
  DWORD keptAttributes = attributes & kKeptAttributes;
  bool kept =
      !exists || (TakeSecurity(path, fresh) &&
                  SetFileAttributesW(fresh.c_str(),
                                     keptAttributes != 0 ? keptAttributes : FILE_ATTRIBUTE_NORMAL));
  if (!kept || !MoveFileExW(fresh.c_str(), path.c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(fresh.c_str());
    // Such a reader may have opened the file since the probe: it refuses the write in place
    // as well.
    return exists && WriteOpenError(path) == ERROR_SHARING_VIOLATION ? ReplaceOutcome::InUse
                                                                     : ReplaceOutcome::NotReplaced;
  }
  return ReplaceOutcome::Replaced;
}

void RemoveLeftoverReplacements(const std::string& target) {
  if (target.empty()) return;
  const std::wstring path = FollowLinks(Wide(target));
  const std::wstring::size_type separator = path.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return;
  const std::wstring folder = path.substr(0, separator + 1);
  const std::string fileName = WideToUtf8(FromWide(path.substr(separator + 1).c_str()));
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((path + L".*.tmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> leftovers;
  do {
    const std::wstring name = found.cFileName;
    if (IsReplacementName(fileName, WideToUtf8(FromWide(name.c_str())))) {
      leftovers.push_back(name);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  for (const std::wstring& name : leftovers) DeleteFileW((folder + name).c_str());
}

}  // namespace platform

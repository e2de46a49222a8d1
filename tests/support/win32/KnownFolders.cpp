#include "support/KnownFolders.h"

#include <vector>

#include "platform/Text.h"
#include "platform/win32/WindowsHeaders.h"
#include "support/MachineGuard.h"

namespace testsupport {
namespace {

const wchar_t kUserShellFolders[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
// The shell writes each folder it resolves here as well, for programs of old, so a
// redirection leaves its path in this cache unless the old value is put back too.
const wchar_t kShellFolders[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
const wchar_t kCurrentVersion[] = L"Software\\Microsoft\\Windows\\CurrentVersion";

std::wstring W(const std::string& text) {
  WideString wide = Utf8ToWide(text);
  return std::wstring(wide.begin(), wide.end());
}

struct SavedValue {
  bool present = false;
  DWORD type = REG_SZ;
  std::vector<BYTE> data;
};

SavedValue ReadValue(HKEY root, const wchar_t* key, const wchar_t* name) {
  SavedValue saved;
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root, key, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) return saved;
  DWORD size = 0;
  if (RegQueryValueExW(opened, name, nullptr, &saved.type, nullptr, &size) == ERROR_SUCCESS) {
    saved.data.resize(size);
    saved.present = RegQueryValueExW(opened, name, nullptr, &saved.type, saved.data.data(),
                                     &size) == ERROR_SUCCESS;
  }
  RegCloseKey(opened);
  return saved;
}

void WriteValue(HKEY root, const wchar_t* key, const wchar_t* name, const SavedValue& value) {
  HKEY opened = nullptr;
  if (RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr) !=
      ERROR_SUCCESS) {
    return;
  }
  if (value.present) {
    RegSetValueExW(opened, name, 0, value.type, value.data.data(),
                   static_cast<DWORD>(value.data.size()));
  } else {
    RegDeleteValueW(opened, name);
  }
  RegCloseKey(opened);
}

SavedValue TextValue(const std::wstring& text, DWORD type) {
  SavedValue value;
  value.present = true;
  value.type = type;
  const BYTE* bytes = reinterpret_cast<const BYTE*>(text.c_str());
  value.data.assign(bytes, bytes + (text.size() + 1) * sizeof(wchar_t));
  return value;
}

struct SavedVariable {
  std::wstring name;
  bool present = false;
  std::wstring value;
};

SavedVariable ReadVariable(const wchar_t* name) {
  SavedVariable saved;
  saved.name = name;
  wchar_t buffer[32768];
  DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
  saved.present = length > 0 && length < 32768;
  if (saved.present) saved.value.assign(buffer, length);
  return saved;
}

}  // namespace

// Windows takes the user's local application data from the shell-folder settings, the
// 32-bit common files from the machine's, and the temporary folder from TMP, then TEMP.
struct SavedSetting {
  HKEY root = nullptr;
  const wchar_t* key = nullptr;
  const wchar_t* name = nullptr;
  SavedValue value;
};

struct ScopedKnownFolder::Saved {
  // Put back in reverse order, so that the cache is restored after the setting it follows.
  std::vector<SavedSetting> settings;
  std::vector<SavedVariable> variables;

  void Keep(HKEY root, const wchar_t* key, const wchar_t* name) {
    settings.push_back({root, key, name, ReadValue(root, key, name)});
  }
};

ScopedKnownFolder::ScopedKnownFolder(KnownFolder folder, const std::string& path)
    : saved_(new Saved) {
  std::wstring wide = W(path);
  switch (folder) {
    case KnownFolder::LocalAppData:
      // Every program of the user would follow it, and a test that dies keeps it.
      RequireMachineOfItsOwn("it points the user's Local AppData shell folder elsewhere");
      saved_->Keep(HKEY_CURRENT_USER, kShellFolders, L"Local AppData");
      saved_->Keep(HKEY_CURRENT_USER, kUserShellFolders, L"Local AppData");
      WriteValue(HKEY_CURRENT_USER, kUserShellFolders, L"Local AppData",
                 TextValue(wide, REG_EXPAND_SZ));
      break;
    case KnownFolder::CommonFilesX86:
      RequireMachineOfItsOwn("it points the machine's common files folder elsewhere");
      saved_->Keep(HKEY_LOCAL_MACHINE, kCurrentVersion, L"CommonFilesDir (x86)");
      WriteValue(HKEY_LOCAL_MACHINE, kCurrentVersion, L"CommonFilesDir (x86)",
                 TextValue(wide, REG_SZ));
      break;
    case KnownFolder::Temp:
      for (const wchar_t* name : {L"TMP", L"TEMP"}) {
        saved_->variables.push_back(ReadVariable(name));
        SetEnvironmentVariableW(name, wide.c_str());
      }
      break;
  }
}

ScopedKnownFolder::~ScopedKnownFolder() {
  for (auto setting = saved_->settings.rbegin(); setting != saved_->settings.rend(); ++setting) {
    WriteValue(setting->root, setting->key, setting->name, setting->value);
  }
  for (const SavedVariable& variable : saved_->variables) {
    SetEnvironmentVariableW(variable.name.c_str(),
                            variable.present ? variable.value.c_str() : nullptr);
  }
}

}  // namespace testsupport

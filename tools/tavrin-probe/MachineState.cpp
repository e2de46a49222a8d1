// What the guarded tests change on a machine given to them (run-tests.cmd /dedicated-machine),
// saved before the tests and put back after them, so that a test that died before its own
// restore leaves nothing changed: the registry values they set, and the library's own tasks
// of both scheduler generations.
#include "MachineState.h"

#include <mstask.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>
#include <vector>

#include "scheduler/win32/ComSupport.h"

namespace probe {
namespace {

using scheduler::com::ComPtr;
using scheduler::com::ScopedBstr;
using scheduler::com::ScopedVariant;

struct Setting {
  HKEY root;
  const wchar_t* key;
  const wchar_t* name;
};

// Every value a guarded test writes. The Wine keys matter only under Wine, which alone reads
// them, but are put back wherever they were written.
const Setting kSettings[] = {
    {HKEY_CURRENT_USER,
     L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
     L"Local AppData"},
    {HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
     L"Local AppData"},
    {HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion", L"CommonFilesDir (x86)"},
    {HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System",
     L"EnableLUA"},
    {HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\tavrin-host.exe", L"Version"},
    {HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\tavrin_child_sched.exe", L"Version"},
    {HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\tavrin_child_nested.exe", L"Version"},
};

// The library's tasks, whatever user part their names carry.
const wchar_t kLibraryTaskPrefix[] = L"NovraKROUpdater";

struct SavedSetting {
  bool keyExisted = false;
  bool present = false;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// False when the key or the value could not be read for any reason but its absence: the
// restore would take such a setting for one the tests made, and remove it.
bool Read(const Setting& setting, SavedSetting& saved) {
  saved = SavedSetting();
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(setting.root, setting.key, 0, KEY_QUERY_VALUE, &key);
  if (status != ERROR_SUCCESS) return status == ERROR_FILE_NOT_FOUND;
  saved.keyExisted = true;
  DWORD size = 0;
  status = RegQueryValueExW(key, setting.name, nullptr, &saved.type, nullptr, &size);
  if (status == ERROR_SUCCESS) {
    saved.data.resize(size);
    status = RegQueryValueExW(key, setting.name, nullptr, &saved.type, saved.data.data(), &size);
    saved.present = status == ERROR_SUCCESS;
    saved.data.resize(size);
  }
  RegCloseKey(key);
  return saved.present || status == ERROR_FILE_NOT_FOUND;
}

bool Write(const Setting& setting, const SavedSetting& saved) {
  if (!saved.keyExisted) {
    // The key was made since: it goes, with anything written below it.
    LSTATUS status = RegDeleteTreeW(setting.root, setting.key);
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
  }
  HKEY key = nullptr;
  if (RegCreateKeyExW(setting.root, setting.key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  LSTATUS status = saved.present
                       ? RegSetValueExW(key, setting.name, 0, saved.type, saved.data.data(),
                                        static_cast<DWORD>(saved.data.size()))
                       : RegDeleteValueW(key, setting.name);
  RegCloseKey(key);
  return status == ERROR_SUCCESS || (!saved.present && status == ERROR_FILE_NOT_FOUND);
}

std::wstring In(const std::wstring& folder, const std::wstring& name) {
  return folder + L"\\" + name;
}

bool WriteBytes(const std::wstring& path, const void* bytes, std::size_t size) {
  FILE* file = _wfopen(path.c_str(), L"wb");
  if (file == nullptr) return false;
  const bool whole = std::fwrite(bytes, 1, size, file) == size;
  return std::fclose(file) == 0 && whole;
}

bool ReadBytes(const std::wstring& path, std::string& bytes) {
  FILE* file = _wfopen(path.c_str(), L"rb");
  if (file == nullptr) return false;
  bytes.clear();
  char chunk[4096];
  std::size_t read = 0;
  while ((read = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, read);
  const bool whole = !std::ferror(file);
  std::fclose(file);
  return whole;
}

// One line per setting, in kSettings' order: "KEY_EXISTED PRESENT TYPE HEX". whole is false
// when a setting could not be read.
std::string SettingsText(bool& whole) {
  std::string text;
  whole = true;
  for (const Setting& setting : kSettings) {
    SavedSetting saved;
    whole &= Read(setting, saved);
    char head[64];
    std::snprintf(head, sizeof head, "%d %d %lu ", saved.keyExisted, saved.present,
                  static_cast<unsigned long>(saved.type));
    text += head;
    for (BYTE b : saved.data) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", b);
      text += hex;
    }
    text += "\n";
  }
  return text;
}

bool ParseSettings(const std::string& text, std::vector<SavedSetting>& settings) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) return false;
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    SavedSetting saved;
    int existed = 0, present = 0, used = 0;
    unsigned long type = 0;
    if (std::sscanf(line.c_str(), "%d %d %lu %n", &existed, &present, &type, &used) != 3) {
      return false;
    }
    saved.keyExisted = existed != 0;
    saved.present = present != 0;
    saved.type = type;
    const std::string hex = line.substr(static_cast<std::size_t>(used));
    if (hex.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      saved.data.push_back(static_cast<BYTE>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    settings.push_back(std::move(saved));
  }
  return settings.size() == sizeof kSettings / sizeof kSettings[0];
}

std::wstring WindowsFolder(const wchar_t* below) {
  wchar_t windows[MAX_PATH + 1] = {};
  GetWindowsDirectoryW(windows, MAX_PATH + 1);
  return std::wstring(windows) + below;
}

// The names of the files in FOLDER that match PATTERN.
std::vector<std::wstring> FilesIn(const std::wstring& folder, const std::wstring& pattern) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\" + pattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

// The library's 2.0 tasks in the root folder, by name, with their definitions. They are
// found by their files in the scheduler's store, since Wine's scheduler cannot list a
// folder's tasks.
std::vector<std::pair<std::wstring, std::wstring>> LibraryTasks(ITaskFolder* root) {
  std::vector<std::pair<std::wstring, std::wstring>> found;
  if (root == nullptr) return found;
  for (const std::wstring& name :
       FilesIn(WindowsFolder(L"\\System32\\Tasks"), std::wstring(kLibraryTaskPrefix) + L"*")) {
    ScopedBstr path(platform::FromWide(name.c_str()));
    ComPtr<IRegisteredTask> task;
    BSTR xml = nullptr;
    if (SUCCEEDED(root->GetTask(path.Get(), task.Receive())) && SUCCEEDED(task->get_Xml(&xml)) &&
        xml != nullptr) {
      found.emplace_back(name, std::wstring(xml, SysStringLen(xml)));
    }
    SysFreeString(xml);
  }
  return found;
}

// The library's 1.0 jobs: files in the Windows folder's Tasks.
std::wstring JobFolder() { return WindowsFolder(L"\\Tasks"); }

std::vector<std::wstring> LibraryJobs() {
  return FilesIn(JobFolder(), std::wstring(kLibraryTaskPrefix) + L"*.job");
}

}  // namespace

int SaveMachine(const std::wstring& folder, ITaskFolder* root) {
  CreateDirectoryW(folder.c_str(), nullptr);
  bool saved = false;
  const std::string settings = SettingsText(saved);
  saved &= WriteBytes(In(folder, L"settings.txt"), settings.data(), settings.size());
  // Each task's name and definition as UTF-16, the name on the first line.
  int index = 0;
  for (const auto& [name, xml] : LibraryTasks(root)) {
    const std::wstring text = name + L"\n" + xml;
    saved &= WriteBytes(In(folder, L"task" + std::to_wstring(index++) + L".txt"), text.data(),
                        text.size() * sizeof(wchar_t));
  }
  for (const std::wstring& job : LibraryJobs()) {
    std::string bytes;
    saved &= ReadBytes(JobFolder() + L"\\" + job, bytes) &&
             WriteBytes(In(folder, job), bytes.data(), bytes.size());
  }
  std::printf("machine: %s %d registry values, %d tasks, %zu jobs\n",
              saved ? "saved" : "could not save all of", static_cast<int>(std::size(kSettings)),
              index, LibraryJobs().size());
  return saved ? 0 : 1;
}

int RestoreMachine(const std::wstring& folder, ITaskFolder* root) {
  std::string text;
  std::vector<SavedSetting> settings;
  if (!ReadBytes(In(folder, L"settings.txt"), text) || !ParseSettings(text, settings)) {
    std::printf("machine: not restored, as nothing was saved in %ls\n", folder.c_str());
    return 1;
  }
  int wrong = 0;
  for (std::size_t i = 0; i < settings.size(); ++i) {
    if (!Write(kSettings[i], settings[i])) ++wrong;
  }
  // Tasks the tests made go, and those there before come back as they were.
  for (const auto& task : LibraryTasks(root)) {
    ScopedBstr path(platform::FromWide(task.first.c_str()));
    if (FAILED(root->DeleteTask(path.Get(), 0))) ++wrong;
  }
  for (int index = 0;; ++index) {
    std::string bytes;
    if (!ReadBytes(In(folder, L"task" + std::to_wstring(index) + L".txt"), bytes)) break;
    std::wstring saved(reinterpret_cast<const wchar_t*>(bytes.data()),
                       bytes.size() / sizeof(wchar_t));
    const std::size_t newline = saved.find(L'\n');
    ScopedBstr name(platform::FromWide(saved.substr(0, newline).c_str()));
    ScopedBstr xml(platform::FromWide(saved.substr(newline + 1).c_str()));
    ScopedVariant none;
    ComPtr<IRegisteredTask> registered;
    if (root == nullptr || FAILED(root->RegisterTask(
                               name.Get(), xml.Get(), TASK_CREATE_OR_UPDATE, none.Get(), none.Get(),
                               TASK_LOGON_INTERACTIVE_TOKEN, none.Get(), registered.Receive()))) {
      ++wrong;
    }
  }
  for (const std::wstring& job : LibraryJobs()) {
    if (!DeleteFileW((JobFolder() + L"\\" + job).c_str())) ++wrong;
  }
  for (const std::wstring& job : FilesIn(folder, L"*.job")) {
    std::string bytes;
    if (!ReadBytes(In(folder, job), bytes) ||
        !WriteBytes(JobFolder() + L"\\" + job, bytes.data(), bytes.size())) {
      ++wrong;
    }
  }
  std::printf("machine: %s\n", wrong == 0 ? "restored as it was before the tests"
                                          : "some of what the tests changed could not be restored");
  return wrong == 0 ? 0 : 1;
}

}  // namespace probe

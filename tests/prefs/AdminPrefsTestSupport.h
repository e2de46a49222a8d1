// A machine of the test's own for the admin preferences: the common program files folder
// points at a private folder, where the test plays the administrator who writes the file.
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "platform/FileSystem.h"
#include "prefs/PrefsTestSupport.h"
#include "support/KnownFolders.h"
#include "support/TestSupport.h"

namespace adminprefstest {

// Every file below a folder in the library's form, by its path relative to the folder,
// with its bytes; folders appear with the text "<folder>". Empty when the folder is missing.
inline std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::string native = folder;
  if (std::filesystem::path::preferred_separator == '/') {
    std::replace(native.begin(), native.end(), '\\', '/');
  }
  std::map<std::string, std::string> files;
  std::error_code error;
  if (!std::filesystem::is_directory(native, error)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(native)) {
    std::string relative = std::filesystem::relative(entry.path(), native).generic_string();
    files[relative] = entry.is_directory() ? std::string("<folder>")
                                           : testsupport::ReadFileBytes(entry.path().string());
  }
  return files;
}

// The admin file with these elements between the root's tags.
inline std::string AdminFileText(const std::string& elements) {
  return std::string(prefstest::kDeclaration) + "<Preferences>\n" + elements + "</Preferences>\n";
}

class ScopedInventory {
 public:
  ScopedInventory() : common_(KnownFolder::CommonFilesX86, temp_.Path()) {}

  const std::string& CommonFiles() const { return temp_.Path(); }
  std::string Folder() const { return temp_.Path() + "\\Novra\\KROUpdaterInventory\\1.0"; }
  std::string AdminFile() const { return Folder() + "\\NovraUpdaterAdminPrefs.dat"; }

  // As an administrator's editor saves it. A change that a file system's coarse clock
  // stamps with the old time is moved a second on, as a later save would be.
  void WriteAdminFile(const std::string& bytes) {
    CreateDirectoryRecursive(Folder());
    int64_t before = 0;
    bool existed = GetFileModifiedTime(AdminFile(), before);
    testsupport::WriteFileBytes(AdminFile(), bytes);
    int64_t after = 0;
    if (existed && GetFileModifiedTime(AdminFile(), after) && after == before) {
      testsupport::ShiftFileModifiedTime(AdminFile(), 10000000);
    }
  }

 private:
  testsupport::TempFolder temp_;
  testsupport::ScopedKnownFolder common_;
};

}  // namespace adminprefstest

#include "prefs/NovraUpdaterAdminPrefs.h"

#include <stdexcept>
#include <string>

#include "platform/FileSystem.h"
#include "platform/Locations.h"
#include "platform/NoDestructor.h"

namespace {

constexpr uint32_t kLockTimeoutMs = 3000;

}  // namespace

NovraUpdaterAdminPrefs& NovraUpdaterAdminPrefs::Instance() {
  static platform::NoDestructor<NovraUpdaterAdminPrefs> instance;
  return *instance;
}

NovraUpdaterAdminPrefs::NovraUpdaterAdminPrefs()
    : vex::PrefsWriter(std::string(), "Preferences"), Suppressed("Suppressed", false) {
  Suppressed.SetOwner(this);
  std::string folder;
  if (!GetKnownFolderPath(KnownFolder::CommonFilesX86, folder, /*create=*/false) ||
      !AppendInventoryFolder(folder)) {
    throw std::runtime_error("Unable to create file!");
  }
  const std::string path = JoinPath(folder, "NovraUpdaterAdminPrefs.dat");
  // No lock is attached yet, so a file that does not parse is left alone.
  try {
    Load(path);
  } catch (const std::invalid_argument&) {
    // The file belongs to the machine's administrator: start again from an empty document
    // in memory rather than delete it.
    Reset();
    Load(path);
  }
  lockObject_.reset(new vex::ResourceLocker(path, kLockTimeoutMs));
  SetLockPolicy(lockObject_.get());
}

NovraUpdaterAdminPrefs::~NovraUpdaterAdminPrefs() = default;

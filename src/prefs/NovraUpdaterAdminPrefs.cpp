#include "prefs/NovraUpdaterAdminPrefs.h"

NovraUpdaterAdminPrefs& NovraUpdaterAdminPrefs::Instance() {
  static NovraUpdaterAdminPrefs instance;
  return instance;
}

NovraUpdaterAdminPrefs::NovraUpdaterAdminPrefs()
    : vex::PrefsWriter(std::string(), "Preferences"), Suppressed("Suppressed", false) {
  Suppressed.SetOwner(this);
}

NovraUpdaterAdminPrefs::~NovraUpdaterAdminPrefs() = default;

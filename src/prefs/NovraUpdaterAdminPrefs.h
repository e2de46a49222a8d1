// The machine-wide admin preference file, through which an administrator switches the
// updater off for every user. The library only reads it.
#pragma once

#include <memory>

#include "prefs/PrefItems.h"
#include "prefs/PrefsWriter.h"
#include "prefs/ResourceLocker.h"

class NovraUpdaterAdminPrefs : public vex::PrefsWriter {
 public:
  // Constructed on the first call; a construction that throws is tried again by the next.
  static NovraUpdaterAdminPrefs& Instance();

  ~NovraUpdaterAdminPrefs() override;

  vex::BasicPref<bool> Suppressed;

 private:
  NovraUpdaterAdminPrefs();

  std::unique_ptr<vex::ResourceLocker> lockObject;
};

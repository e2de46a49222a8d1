// The machine-wide admin preference file "NovraUpdaterAdminPrefs.dat" in the inventory
// folder, through which an administrator switches the updater off for every user. The
// library only reads it: nothing is ever created, saved or deleted there.
#pragma once

#include <memory>

#include "prefs/PrefItems.h"
#include "prefs/PrefsWriter.h"
#include "prefs/ResourceLocker.h"

class NovraUpdaterAdminPrefs : public vex::PrefsWriter {
 public:
  // The process's object, made on the first call; a construction that throws is tried
  // again by the next call.
  static NovraUpdaterAdminPrefs& Instance();

  // Reads the file of the inventory folder as the machine names it now. Throws
  // std::runtime_error("Unable to create file!") when there is no such folder.
  NovraUpdaterAdminPrefs();
  ~NovraUpdaterAdminPrefs() override;

  vex::BasicPref<bool> Suppressed;

 private:
  // Declared last, so that it goes first, ending a hold of this thread before the item and
  // the document.
  std::unique_ptr<vex::ResourceLocker> lockObject_;
};

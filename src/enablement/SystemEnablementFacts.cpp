#include "enablement/EnablementFacts.h"
#include "platform/SystemFacts.h"
#include "prefs/NovraUpdaterAdminPrefs.h"

SystemEnablementFacts::SystemEnablementFacts(NovraUpdaterAdminPrefs* adminPrefs)
    : adminPrefs_(adminPrefs) {}

bool SystemEnablementFacts::GetSuppressed(bool& suppressed) {
  NovraUpdaterAdminPrefs& prefs =
      adminPrefs_ != nullptr ? *adminPrefs_ : NovraUpdaterAdminPrefs::Instance();
  return prefs.Suppressed.Get(suppressed);
}

std::string SystemEnablementFacts::GetOSVersionString() {
  osVersion_ = ::GetOSVersionString();
  osVersionRead_ = true;
  return osVersion_;
}

bool SystemEnablementFacts::IsUserAdmin() {
  if (!osVersionRead_) return ::IsUserAdmin();
  const bool vistaOrLater = ParseVersion(osVersion_)[0] >= 6;
  return vistaOrLater ? platform::ProcessTokenListsAdministrators()
                      : platform::CheckAdministratorsMembership();
}

bool SystemEnablementFacts::IsUACEnabled() { return ::IsUACEnabled(); }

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
  // The generation from the version text this decision read, not from a second reading.
  platform::AdministratorRules rules;
  rules.isVistaOrLater = [this] { return ParseVersion(osVersion_)[0] >= 6; };
  return platform::IsUserAdmin(rules);
}

bool SystemEnablementFacts::IsUACEnabled() { return ::IsUACEnabled(); }

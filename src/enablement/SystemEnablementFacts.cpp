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

std::string SystemEnablementFacts::GetOSVersionString() { return ::GetOSVersionString(); }

// The generation is the one of the version text the decision read, not of a second reading.
bool SystemEnablementFacts::IsUserAdmin() { return platform::ProcessTokenListsAdministrators(); }

bool SystemEnablementFacts::IsUACEnabled() { return ::IsUACEnabled(); }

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

// No generation is looked up here: the decision asks this only on Vista and later, by the
// version text it has already read.
bool SystemEnablementFacts::IsUserAdmin() { return platform::ProcessTokenListsAdministrators(); }

bool SystemEnablementFacts::IsUACEnabled() { return ::IsUACEnabled(); }

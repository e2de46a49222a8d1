// What the enablement decision asks of the machine, one method per fact it consults, so that
// the decision is written once and tests can play any machine and see what was asked.
#pragma once

#include <string>

class NovraUpdaterAdminPrefs;

class EnablementFacts {
 public:
  virtual ~EnablementFacts() = default;
  // The admin preference "Suppressed"; false when it could not be read. May throw when the
  // admin preferences cannot be made.
  virtual bool GetSuppressed(bool& suppressed) = 0;
  virtual std::string GetOSVersionString() = 0;
  // Asked only on Vista and later, by that generation's rule: the decision has read the
  // version first and asks nothing of the user before Vista.
  virtual bool IsUserAdmin() = 0;
  virtual bool IsUACEnabled() = 0;
};

// The machine's own facts: the admin preferences and the system facts of the platform.
class SystemEnablementFacts : public EnablementFacts {
 public:
  // Without an object of its own it reads the process's admin preferences, made at the
  // first read.
  explicit SystemEnablementFacts(NovraUpdaterAdminPrefs* adminPrefs = nullptr);

  bool GetSuppressed(bool& suppressed) override;
  std::string GetOSVersionString() override;
  bool IsUserAdmin() override;
  bool IsUACEnabled() override;

 private:
  NovraUpdaterAdminPrefs* adminPrefs_;
};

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
  virtual bool IsUserAdmin() = 0;
  virtual bool IsUACEnabled() = 0;
};

// The machine's own facts: the admin preferences and the system facts of the platform. One
// object serves one decision: the administrator rule takes the system's generation from the
// version text that the decision read, so that the text is read once a decision.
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
  bool osVersionRead_ = false;
  std::string osVersion_;
};

// A machine played by the test: each fact is a field, and every fact asked is recorded in
// order, so that a test sees what the decision consulted.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "enablement/EnablementFacts.h"

namespace enablementtest {

class FakeEnablementFacts : public EnablementFacts {
 public:
  bool GetSuppressed(bool& out) override {
    asked.push_back("suppressed");
    if (!suppressedError.empty()) throw std::runtime_error(suppressedError);
    if (suppressedReadable) out = suppressed;
    return suppressedReadable;
  }
  std::string GetOSVersionString() override {
    asked.push_back("version");
    return osVersion;
  }
  bool IsUserAdmin() override {
    asked.push_back("admin");
    return userIsAdmin;
  }
  bool IsUACEnabled() override {
    asked.push_back("uac");
    return uacEnabled;
  }

  bool suppressedReadable = true;
  bool suppressed = false;
  std::string suppressedError;  // thrown by GetSuppressed when not empty
  std::string osVersion = "6.1.7601";
  bool userIsAdmin = true;
  bool uacEnabled = true;
  std::vector<std::string> asked;
};

}  // namespace enablementtest

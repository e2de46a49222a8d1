// Points one of the library's base folders at a test's own directory for the life of the
// object, and puts the old setting back afterwards. Child processes see it too. The
// stand-in reads environment variables; Windows reads the user's shell-folder settings and
// the TMP and TEMP variables.
#pragma once

#include <memory>
#include <string>

#include "platform/Locations.h"

namespace testsupport {

class ScopedKnownFolder {
 public:
  ScopedKnownFolder(KnownFolder folder, const std::string& path);
  ~ScopedKnownFolder();
  ScopedKnownFolder(const ScopedKnownFolder&) = delete;
  ScopedKnownFolder& operator=(const ScopedKnownFolder&) = delete;

  struct Saved;

 private:
  std::unique_ptr<Saved> saved_;
};

}  // namespace testsupport

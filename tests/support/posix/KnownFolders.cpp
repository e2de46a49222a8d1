/*
 * Swaps one environment variable for the life of an object and restores it afterwards, so objects
 * for the same folder must go in the reverse order of their making.
 */
#include "support/KnownFolders.h"

#include <cstdlib>

#include "platform/posix/Posix.h"

namespace testsupport {

struct ScopedKnownFolder::Saved {
  std::string name;
  bool wasSet = false;
  std::string value;
};

namespace {

const char* VariableOf(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::LocalAppData:
      return "TAVRIN_LOCAL_APPDATA";
    case KnownFolder::Temp:
      return "TAVRIN_TEMP";
    case KnownFolder::CommonFilesX86:
      return "TAVRIN_COMMON_FILES_X86";
  }
  return "";
}

}  // namespace

ScopedKnownFolder::ScopedKnownFolder(KnownFolder folder, const std::string& path)
    : saved_(new Saved) {
  saved_->name = VariableOf(folder);
  const char* old = std::getenv(saved_->name.c_str());
  saved_->wasSet = old != nullptr;
  // Copied before setenv below, which may invalidate the pointer getenv gave. An empty old value
  // still counts as set, so the destructor restores it as empty and does not unset it.
  if (old != nullptr) saved_->value = old;
  setenv(saved_->name.c_str(), platform::ToNativePath(path).c_str(), 1);
}

ScopedKnownFolder::~ScopedKnownFolder() {
  if (saved_->wasSet) {
    setenv(saved_->name.c_str(), saved_->value.c_str(), 1);
  } else {
    unsetenv(saved_->name.c_str());
  }
}

}  // namespace testsupport

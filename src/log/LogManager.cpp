/*
 * Keeps raw target pointers in lists by target name and passes each message to the list found
 * under its module name, in order of registration. Registering starts a target before listing it;
 * unregistering stops it once its count is down to zero. Because the lists hold plain pointers, a
 * target has to be unregistered before it is destroyed.
 */
#include "log/LogManager.h"

#include <algorithm>

#include "log/LogTarget.h"
#include "platform/NoDestructor.h"

namespace hask {

LogManager& LogManager::Instance() {
  // Made once, also when first used by several threads; never destroyed.
  static platform::NoDestructor<LogManager> manager;
  return *manager;
}

// The count goes up only when the pointer is newly listed, so registering a target twice leaves
// one entry and one count, and one Unregister undoes both.
bool LogManager::Register(LogTargetBase* target) {
  if (target == nullptr || !target->Start()) return false;
  auto entry = targets_.find(target->Name());
  if (entry == targets_.end()) {
    target->AddRegistration();
    targets_.emplace(target->Name(), std::vector<LogTargetBase*>{target});
    return true;
  }
  std::vector<LogTargetBase*>& list = entry->second;
  if (std::find(list.begin(), list.end(), target) != list.end()) return true;
  target->AddRegistration();
  list.push_back(target);
  return true;
}

bool LogManager::Unregister(LogTargetBase* target) {
  if (target == nullptr) return false;
  auto entry = targets_.find(target->Name());
  if (entry == targets_.end()) return true;
  std::vector<LogTargetBase*>& list = entry->second;
  auto position = std::find(list.begin(), list.end(), target);
  if (position == list.end()) return false;
  // A count still above zero means another registration needs the target, so it is unlisted here
  // but keeps running.
  if (target->RemoveRegistration() > 0) {
    list.erase(position);
    return true;
  }
  bool stopped = target->Stop();
  list.erase(position);
  return stopped;
}

void LogManager::Write(const char16_t* module, int level, const char16_t* context1,
                       const char16_t* context2, const char16_t* context3, const char16_t* context4,
                       const char16_t* context5, const char16_t* context6, const char16_t* message,
                       uint64_t time) {
  if (module == nullptr) return;
  auto entry = targets_.find(module);
  if (entry == targets_.end()) return;
  for (LogTargetBase* target : entry->second) {
    // With null args the message is written as it stands, so percent signs in it are not expanded.
    target->Write(level, context1, context2, context3, context4, context5, context6, message,
                  /*args=*/nullptr, time);
  }
}

}  // namespace hask

// The process-wide registry of log targets, kept by name; it fans each message out to the
// targets registered under the message's module name. It does not own the targets.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/NoDestructor.h"
#include "platform/Text.h"

namespace hask {

class LogTargetBase;

class LogManager {
 public:
  static LogManager& Instance();

  // Starts the target and lists it under its name; false when it is null or does not start.
  bool Register(LogTargetBase* target);
  // Stops the target when its last registration goes.
  bool Unregister(LogTargetBase* target);
  // time: ms since 1970 UTC, 0 for now. A null module, or one without targets, drops it.
  void Write(const char16_t* module, int level, const char16_t* context1, const char16_t* context2,
             const char16_t* context3, const char16_t* context4, const char16_t* context5,
             const char16_t* context6, const char16_t* message, uint64_t time);

 private:
  friend class platform::NoDestructor<LogManager>;
  LogManager() = default;
  std::map<WideString, std::vector<LogTargetBase*>> targets_;
};

}  // namespace hask

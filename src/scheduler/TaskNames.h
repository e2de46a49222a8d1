// The library's two tasks, before the per-user part of the name is added, and the argument
// list that both hand their program.
#pragma once

#include "platform/Text.h"

namespace scheduler {

inline const WideString kUpdaterTaskName = u"NovraKROUpdater-1.0";
inline const WideString kFallbackTaskName = u"NovraKROUpdater-1.0 Fallback";
inline const char* const kTaskArguments[] = {"-mode=scheduled", nullptr};

}  // namespace scheduler

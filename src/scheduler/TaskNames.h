// The library's two tasks, before the per-user part of the name is added, and the argument
// list that both hand their program. Plain arrays, never destroyed: an export called while the
// process ends still finds them.
#pragma once

namespace scheduler {

inline constexpr char16_t kUpdaterTaskName[] = u"NovraKROUpdater-1.0";
inline constexpr char16_t kFallbackTaskName[] = u"NovraKROUpdater-1.0 Fallback";
inline const char* const kTaskArguments[] = {"-mode=scheduled", nullptr};

}  // namespace scheduler

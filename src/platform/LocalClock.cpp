#include "platform/LocalClock.h"

#include <atomic>

namespace platform {

namespace {

// Written only by tests, before the code under test runs; read by any thread.
std::atomic<bool> overridden{false};
LocalDateTime overrideMoment;

}  // namespace

LocalDateTime GetLocalDateTime() {
  if (overridden.load(std::memory_order_acquire)) return overrideMoment;
  return ReadSystemLocalDateTime();
}

void SetLocalDateTimeForTesting(const LocalDateTime* moment) {
  overridden.store(false, std::memory_order_release);
  if (moment == nullptr) return;
  overrideMoment = *moment;
  overridden.store(true, std::memory_order_release);
}

}  // namespace platform

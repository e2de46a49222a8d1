// The local wall-clock time as the system reports it (GetLocalTime under Windows). Under
// Wine the C run time's localtime can disagree with it, so code that compares with the
// scheduler's local times takes this one.
#pragma once

#include <cstdint>

namespace platform {

struct LocalDateTime {
  int32_t year = 0;
  int32_t month = 0;  // 1 to 12
  int32_t day = 0;
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
};

LocalDateTime GetLocalDateTime();

}  // namespace platform

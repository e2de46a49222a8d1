// The local wall-clock time as the system reports it (GetLocalTime under Windows). Under
// Wine the C run time's localtime can disagree with it, so code that compares with the
// scheduler's local times takes this one. Every reading of "today" and "now" goes through
// GetLocalDateTime, so that a test can set the moment.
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

// The moment set for testing, else what the OS layer's clock reads.
LocalDateTime GetLocalDateTime();

// The OS layer's clock. The stand-in plays a fixed moment from TAVRIN_LOCAL_TIME
// ("YYYY-MM-DDTHH:MM:SS") when it is set; Windows always reads the real clock.
LocalDateTime ReadSystemLocalDateTime();

// Makes GetLocalDateTime return this moment until called again; nullptr restores the clock.
void SetLocalDateTimeForTesting(const LocalDateTime* moment);

}  // namespace platform

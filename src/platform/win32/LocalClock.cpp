/*
 * Reads the current local time from Windows as calendar fields, dropping the milliseconds.
 */
#include "platform/LocalClock.h"

#include "platform/win32/WindowsHeaders.h"

namespace platform {

LocalDateTime ReadSystemLocalDateTime() {
  SYSTEMTIME now = {};
  GetLocalTime(&now);
  return LocalDateTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

}  // namespace platform

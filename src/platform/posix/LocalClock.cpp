/*
 * Gives the local date and time, either a fixed moment from the environment or the system clock.
 * The variable is read again at every call, and text that does not parse falls through to the
 * clock.
 */
#include "platform/LocalClock.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "platform/posix/Posix.h"

namespace platform {

namespace {

// "YYYY-MM-DDTHH:MM:SS" naming a real moment; anything else counts as unset.
bool ParseFixedMoment(const std::string& text, LocalDateTime& out) {
  LocalDateTime moment;
  char separator = 0;
  int consumed = 0;
  // The separator counts among the seven conversions, but %n does not. It stores how much text was
  // used, so comparing that with the size rejects anything after the seconds.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &moment.year, &moment.month,
                  &moment.day, &separator, &moment.hour, &moment.minute, &moment.second,
                  &consumed) != 7 ||
      separator != 'T' || static_cast<std::size_t>(consumed) != text.size()) {
    return false;
  }
  // February is listed with 29 days, so the leap test below must refuse the 29th in other years:
  // 1900 divides by 100 but not by 400 and has none.
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (moment.year % 4 == 0 && moment.year % 100 != 0) || moment.year % 400 == 0;
  if (moment.year < 1400 || moment.month < 1 || moment.month > 12 || moment.day < 1 ||
      moment.day > kDays[moment.month - 1] || (moment.month == 2 && moment.day == 29 && !leap) ||
      moment.hour < 0 || moment.hour > 23 || moment.minute < 0 || moment.minute > 59 ||
      moment.second < 0 || moment.second > 59) {
    return false;
  }
  out = moment;
  return true;
}

}  // namespace

LocalDateTime ReadSystemLocalDateTime() {
  LocalDateTime fixed;
  if (ParseFixedMoment(EnvironmentOr("TAVRIN_LOCAL_TIME", std::string()), fixed)) return fixed;
  std::time_t now = std::time(nullptr);
  std::tm local = {};
  localtime_r(&now, &local);
  // tm counts years from 1900 and months from 0.
  return LocalDateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                       local.tm_hour,        local.tm_min,     local.tm_sec};
}

}  // namespace platform

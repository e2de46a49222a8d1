// The missed-check date and time parse: any LastDateCheck text gives one of its four kinds
// without a crash, and a date it takes, written back in the library's own form, parses to
// the same date, hour and minute.
#include <boost/date_time/gregorian/gregorian.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "scheduler/MissedCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const LastDateCheckText parsed = ParseLastDateCheck(text);
  const std::string::size_type t = text.find('T');
  if (t == std::string::npos) {
    FUZZ_CHECK(parsed.kind == LastDateCheckText::Kind::NoDate && parsed.timePart.empty());
  } else {
    FUZZ_CHECK(parsed.timePart == text.substr(t + 1));
  }
  if (parsed.kind != LastDateCheckText::Kind::Date) return 0;

  FUZZ_CHECK(!parsed.date.is_special());
  const std::string canonical = boost::gregorian::to_iso_extended_string(parsed.date) + "T" +
                                std::to_string(parsed.hour) + ":" + std::to_string(parsed.minute) +
                                ":00";
  const LastDateCheckText again = ParseLastDateCheck(canonical);
  FUZZ_CHECK(again.kind == LastDateCheckText::Kind::Date);
  FUZZ_CHECK(again.date == parsed.date);
  FUZZ_CHECK(again.hour == parsed.hour && again.minute == parsed.minute);
  return 0;
}

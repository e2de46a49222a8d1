// The text of a log line: any level, context fields, message and time give a line of the
// stamp, the level name and the fields, ending in the message, or in the fixed warning when
// the message looks like it carries an access token.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "log/LogTarget.h"

namespace {

constexpr char16_t kSeparator[] = u" | ";
constexpr char16_t kReplacement[] = u"Found access/device token. Log skipped.";

// UTF-16 text as a C string takes it: up to the first zero unit.
WideString ConsumeField(FuzzedDataProvider& input, std::size_t maxUnits) {
  std::size_t units = input.ConsumeIntegralInRange<std::size_t>(0, maxUnits);
  WideString text;
  for (std::size_t i = 0; i < units && input.remaining_bytes() > 0; ++i) {
    char16_t unit = input.ConsumeIntegral<char16_t>();
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

bool EndsWith(const WideString& text, const WideString& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static hask::LogTargetDefault target(u"UPDATER");
  FuzzedDataProvider input(data, size);
  int level = input.ConsumeIntegral<int>();
  // Zero stands for now, which the second stamp below would not see again.
  uint64_t time = input.ConsumeIntegralInRange<uint64_t>(1, UINT64_MAX);
  std::vector<WideString> fields;
  for (int i = 0; i < 6; ++i) fields.push_back(ConsumeField(input, 16));
  WideString message = ConsumeField(input, 4096);

  WideString line = u"kept";
  target.FormatLine(time, level, fields[0].c_str(), fields[1].c_str(), fields[2].c_str(),
                    fields[3].c_str(), fields[4].c_str(), fields[5].c_str(), message.c_str(), line);
  WideString stamp;
  target.FormatTimestamp(time, stamp);

  // The filter's rule said another way: some ".eyJ" at or after the first "eyJ".
  std::size_t header = message.find(u"eyJ");
  std::size_t lastPayload = message.rfind(u".eyJ");
  bool token =
      header != WideString::npos && lastPayload != WideString::npos && lastPayload >= header;
  WideString level_name = token ? WideString(u"WARN") : hask::LevelName(level);
  WideString head = u"kept" + stamp + kSeparator + u"[" + level_name + u"]" + kSeparator;
  FUZZ_CHECK(line.compare(0, head.size(), head) == 0);
  FUZZ_CHECK(EndsWith(line, kSeparator + (token ? WideString(kReplacement) : message)));
  WideString contexts;
  for (const WideString& field : fields) contexts += field + kSeparator;
  FUZZ_CHECK(line.compare(head.size(), contexts.size(), contexts) == 0);
  return 0;
}

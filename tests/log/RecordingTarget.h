// A log target of the tests' own: keeps every message the manager hands it, whatever its
// level, so that tests see what the facade and the manager pass on.
#pragma once

#include <string>
#include <vector>

#include "log/LogTarget.h"

namespace logtest {

struct RecordedLine {
  int level;
  std::u16string fields[6];
  std::u16string message;
};

class RecordingTarget : public hask::LogTargetBase {
 public:
  explicit RecordingTarget(const char16_t* name, bool startSucceeds = true)
      : startSucceeds_(startSucceeds) {
    name_ = name;
  }

  bool Open(platform::LogFile&) override { return true; }
  bool Start() override {
    ++starts;
    return startSucceeds_;
  }
  bool Stop() override {
    ++stops;
    return stopResult;
  }
  bool WriteNarrow(int, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                   const char*, const char*, const char*, va_list*, uint64_t) override {
    return true;
  }
  bool Write(int level, const char16_t* c1, const char16_t* c2, const char16_t* c3,
             const char16_t* c4, const char16_t* c5, const char16_t* c6, const char16_t* message,
             va_list*, uint64_t) override {
    RecordedLine line{level, {}, message ? message : u""};
    const char16_t* fields[6] = {c1, c2, c3, c4, c5, c6};
    for (int i = 0; i < 6; ++i) line.fields[i] = fields[i] ? fields[i] : u"";
    lines.push_back(line);
    return true;
  }

  int starts = 0;
  int stops = 0;
  bool stopResult = true;
  std::vector<RecordedLine> lines;

 private:
  bool startSucceeds_;
};

}  // namespace logtest

// Shared by the log tests: a private temporary folder for the switch files and default
// logs, and the log file read back as lines.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "platform/LogFile.h"
#include "platform/Text.h"
#include "support/KnownFolders.h"
#include "support/TestSupport.h"

namespace logtest {

// Points the library's temporary folder at a folder of its own while it lives.
class ScopedTempEnvironment : public testsupport::ScopedKnownFolder {
 public:
  explicit ScopedTempEnvironment(const std::string& folder)
      : ScopedKnownFolder(KnownFolder::Temp, folder) {}
};

inline std::string Narrow(const WideString& text) { return WideToUtf8(text); }

// The date and time of a dated log name for that local moment, as the library writes them.
inline std::string DatedStampOf(const std::tm& local) {
  char date[64];
  char time[64];
  std::snprintf(date, sizeof date, platform::kDatedNameDateFormat, local.tm_mon + 1, local.tm_mday,
                local.tm_year + 1900);
  std::snprintf(time, sizeof time, platform::kDatedNameTimeFormat, local.tm_hour, local.tm_min,
                local.tm_sec);
  return std::string(date) + " " + time;
}

// A pattern of what one printf format of the library writes of its fields: "%d" a month, a
// day or an hour (one or two digits, no leading zero), "%0Nd" exactly N digits, every other
// character as it stands.
inline std::string PatternOfFormat(const char* format) {
  std::string pattern;
  for (const char* c = format; *c != '\0'; ++c) {
    if (c[0] == '%' && c[1] == 'd') {
      pattern += "[1-9]\\d?";
      ++c;
    } else if (c[0] == '%' && c[1] == '0' && c[2] >= '1' && c[2] <= '9' && c[3] == 'd') {
      pattern += "\\d{" + std::string(1, c[2]) + "}";
      c += 3;
    } else {
      if (std::string("\\^$.|?*+()[]{}").find(*c) != std::string::npos) pattern += '\\';
      pattern += *c;
    }
  }
  return pattern;
}

// The pattern of the date and time of any dated log name.
inline std::string DatedStampPattern() {
  return PatternOfFormat(platform::kDatedNameDateFormat) + " " +
         PatternOfFormat(platform::kDatedNameTimeFormat);
}

// The UTF-16LE bytes of text, as the log file holds them.
inline std::string WideBytes(const std::u16string& text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

// Splits a UTF-16LE log (byte-order mark at its start, and wherever copies were appended
// to one another) into its lines; a last line without its line end is kept as "<partial>"+text.
inline std::vector<std::u16string> DecodeLines(const std::string& bytes) {
  std::vector<std::u16string> lines;
  std::u16string current;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8));
    if (unit == 0xFEFF && current.empty()) continue;
    current.push_back(unit);
    if (current.size() >= 2 && current[current.size() - 2] == u'\r' && current.back() == u'\n') {
      current.pop_back();
      current.pop_back();
      lines.push_back(current);
      current.clear();
    }
  }
  if (!current.empty() || bytes.size() % 2 != 0) lines.push_back(u"<partial>" + current);
  return lines;
}

// The fields of a line, split at the target's separator.
inline std::vector<std::string> SplitFields(const std::u16string& line) {
  std::vector<std::string> fields;
  std::u16string::size_type start = 0;
  for (;;) {
    std::u16string::size_type next = line.find(u" | ", start);
    if (next == std::u16string::npos) {
      fields.push_back(Narrow(line.substr(start)));
      return fields;
    }
    fields.push_back(Narrow(line.substr(start, next - start)));
    start = next + 3;
  }
}

}  // namespace logtest

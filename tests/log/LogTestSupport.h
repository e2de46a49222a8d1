// Shared by the log tests: a private temporary folder for the switch files and default
// logs, and the log file read back as lines.
#pragma once

#include <string>
#include <vector>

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

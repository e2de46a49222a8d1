// The recording notifier (tests/children/tavrin_child_notifier.cpp) installed where the
// library looks for the update notifier, and what it recorded read back.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileSystem.h"
#include "support/TestSupport.h"

namespace testsupport {

// The variable that names the child's record file; the child inherits it.
constexpr char kNotifierRecordVariable[] = "TAVRIN_NOTIFIER_RECORD";

// Puts the recording child at path, its folders made.
inline bool InstallRecordingNotifier(const std::string& path) {
  return CreateDirectoryRecursive(GetParentFolder(path)) &&
         CopyProgram(ProgramPath("tavrin_child_notifier"), path);
}

// Waits up to 20 s for a whole record and gives its items; empty when none came.
inline std::vector<std::string> WaitForRecord(const std::string& recordFile) {
  for (int i = 0; i < 2000; ++i) {
    if (PathExists(recordFile)) {
      const std::string text = ReadFileBytes(recordFile);
      if (text.size() >= 4 && text.compare(text.size() - 4, 4, "end\n") == 0) {
        std::vector<std::string> items;
        std::string::size_type start = 0;
        for (std::string::size_type end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1) {
          items.push_back(text.substr(start, end - start));
        }
        items.pop_back();
        return items;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

}  // namespace testsupport

// Helpers shared by the preference-storage tests.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "platform/FileSystem.h"
#include "platform/SharedFileStream.h"
#include "support/TestSupport.h"

namespace prefstest {

inline bool WaitForFile(const std::string& path) {
  for (int i = 0; i < 3000 && !PathExists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return PathExists(path);
}

inline std::string ChildProgram() { return testsupport::ProgramPath("tavrin_child_prefs"); }

// Runs the child to its end and gives its exit code.
inline int RunChild(const std::vector<std::string>& args) {
  testsupport::ChildProcess child(ChildProgram(), args);
  if (!child.Started()) return -1;
  return child.Wait();
}

// Makes reads of one path fail in one way while the object lives.
class ScopedReadFault {
 public:
  ScopedReadFault(const std::string& path, platform::FileReadFault fault,
                  std::size_t afterBytes = 0) {
    platform::FailFileReadsForTesting(path, fault, afterBytes);
  }
  ~ScopedReadFault() { platform::FailFileReadsForTesting("", platform::FileReadFault::Open); }
  ScopedReadFault(const ScopedReadFault&) = delete;
  ScopedReadFault& operator=(const ScopedReadFault&) = delete;
};

constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";

inline std::string Repeated(const std::string& piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// UTF-16LE with its byte-order mark, as another program may save the file.
inline std::string Utf16(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// A preference file holding kept and then nine levels of ten entity references each: a
// billion copies of "lol" if a reader expanded them.
inline std::string EntityBomb(const std::string& kept) {
  std::string doctype = "<!DOCTYPE Preferences [\n<!ENTITY lol0 \"lol\">\n";
  for (int level = 1; level <= 9; ++level) {
    doctype += "<!ENTITY lol" + std::to_string(level) + " \"" +
               Repeated("&lol" + std::to_string(level - 1) + ";", 10) + "\">\n";
  }
  return std::string(kDeclaration) + doctype + "]>\n<Preferences>\n" + kept +
         "<ProxyServer>&lol9;</ProxyServer>\n</Preferences>\n";
}

}  // namespace prefstest

// Helpers shared by the preference-storage tests.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/FileSystem.h"
#include "platform/SharedFileStream.h"
#include "prefs/PrefsWriter.h"
#include "prefs/WideStreams.h"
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

// Who holds the preference file open, denying writes, while a save is made: another host's
// load, through the preference file's own stream, or another program of the updater.
enum class WriteDenier { OwnReader, OtherProgram };

// Counts the attempts of saves to put their bytes in the file's place, from 1, while the
// object lives, and holds the file open denying writes from just before attempt holdFrom
// until just before attempt letGoAt (0: until the object ends).
class SaveInterleaving {
 public:
  SaveInterleaving(const std::string& path, WriteDenier denier, int holdFrom, int letGoAt)
      : path_(path), denier_(denier), holdFrom_(holdFrom), letGoAt_(letGoAt) {
    current = this;
    vex::PrefsWriter::SetBeforeReplaceHookForTesting(&BeforeReplace);
  }
  ~SaveInterleaving() {
    vex::PrefsWriter::SetBeforeReplaceHookForTesting(nullptr);
    current = nullptr;
  }
  SaveInterleaving(const SaveInterleaving&) = delete;
  SaveInterleaving& operator=(const SaveInterleaving&) = delete;

  int Attempts() const { return attempts_; }
  // Whether the file was held open, denying writes, from attempt holdFrom on.
  bool Held() const { return held_; }

 private:
  static void BeforeReplace(const std::string& target) {
    if (current != nullptr && target == current->path_) current->Step();
  }
  void Step() {
    ++attempts_;
    if (attempts_ == letGoAt_) {
      ownReader_.reset();
      otherProgram_.reset();
    }
    if (attempts_ != holdFrom_) return;
    if (denier_ == WriteDenier::OwnReader) {
      ownReader_ = std::make_unique<VEXifstream>(path_, "rb", std::ios::binary);
      held_ = ownReader_->IsOpen();
    } else {
      otherProgram_ = std::make_unique<testsupport::WriteDenyingHold>(path_);
      held_ = otherProgram_->Held();
    }
  }

  static inline SaveInterleaving* current = nullptr;
  std::string path_;
  WriteDenier denier_;
  int holdFrom_;
  int letGoAt_;
  int attempts_ = 0;
  bool held_ = false;
  std::unique_ptr<VEXifstream> ownReader_;
  std::unique_ptr<testsupport::WriteDenyingHold> otherProgram_;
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

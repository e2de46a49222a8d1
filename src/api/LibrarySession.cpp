#include "api/LibrarySession.h"

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "api/SessionPreferences.h"
#include "log/UpdaterLog.h"
#include "platform/NoDestructor.h"
#include "platform/Text.h"
#include "prefs/NovraUpdaterPrefs.h"

namespace {

LibrarySession* g_session = nullptr;

// A whole component of digits, blanks around it allowed; no sign, no overflow.
bool ParseVersionComponent(const std::string& text, uint32_t& out) {
  std::string::size_type begin = 0;
  std::string::size_type end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  if (begin == end) return false;
  uint64_t value = 0;
  for (std::string::size_type i = begin; i < end; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    if (value > UINT32_MAX) return false;
  }
  out = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

std::recursive_mutex& ExportLock() {
  static platform::NoDestructor<std::recursive_mutex> lock;
  return *lock;
}

int& ExportDepth() {
  static int depth = 0;
  return depth;
}

void EnsureSession() {
  if (g_session != nullptr) return;
  // The session exists before its log starts: a call made on this thread while the start
  // waits or calls out joins this session instead of starting a second one.
  std::unique_ptr<LibrarySession> session(new LibrarySession);
  g_session = session.get();
  try {
    StartSessionLog();
  } catch (...) {
    // A start that failed leaves no session, so that the next call starts one again.
    g_session = nullptr;
    throw;
  }
  session.release();
}

bool HasLibrarySession() { return g_session != nullptr; }

void StartSessionLog() {
  int32_t level = 0;
  std::string path;
  try {
    if (!ReadSessionLogSettings(NovraUpdaterPrefs::Instance(), path, level)) return;
  } catch (...) {
    // Preferences that cannot be had or read cost the session its log, never the call.
  }
  BeginSessionLog(path, level);
}

void BeginSessionLog(std::string path, int32_t level) {
  if (level <= 0) return;
  if (path.empty()) path = NovraUpdaterPrefs::GetDefaultLogFile();
  UpdaterLog::Begin(path, level, WideString(), u"UPDATER", u"NOTIFIER");
  UpdaterLog::WriteText(1, "Application Version: ", kLibraryVersion);
  UpdaterLog::WriteValue(2, "cmdline option: -logFile", path);
  UpdaterLog::WriteNumber(2, "cmdline option: -logLevel", static_cast<uint32_t>(level));
}

int32_t EndLibrarySession() {
  EnsureSession();
  // Taken first, so that the session ends even when ending the log throws.
  std::unique_ptr<LibrarySession> ending(g_session);
  g_session = nullptr;
  UpdaterLog::End();
  return 1;
}

void ReportLibVersion(uint32_t* status, uint32_t* major, uint32_t* minor, uint32_t* micro,
                      char** buildText) {
  ReportVersionText(kLibraryVersion, status, major, minor, micro, buildText);
}

void ReportVersionText(const std::string& version, uint32_t* status, uint32_t* major,
                       uint32_t* minor, uint32_t* micro, char** buildText) {
  try {
    UpdaterLog::Write(2, "Tavrin : Stepped into << TavrinGetLibVersion >> call.");
    std::vector<uint32_t> numbers;
    std::string::size_type pos = 0;
    bool parsed = true;
    for (;;) {
      std::string::size_type separator = version.find_first_of(".", pos);
      if (separator == std::string::npos) break;
      uint32_t number = 0;
      if (!ParseVersionComponent(version.substr(pos, separator - pos), number)) {
        parsed = false;
        break;
      }
      numbers.push_back(number);
      pos = separator + 1;
    }
    if (parsed) {
      std::string last = version.substr(pos);
      uint32_t number = 0;
      if (ParseVersionComponent(last, number)) numbers.push_back(number);
      // The caller's buffer must hold the last component and its terminator.
      if (buildText != nullptr && *buildText != nullptr) {
        StringCopyBounded(*buildText, last.size() + 1, last.c_str());
      }
    }
    if (numbers.size() == 4) {
      if (major != nullptr) *major = numbers[0];
      if (minor != nullptr) *minor = numbers[1];
      if (micro != nullptr) *micro = numbers[2];
    }
  } catch (...) {
    if (status != nullptr) *status = TAVRIN_STATUS_EXCEPTION;
  }
  UpdaterLog::Write(2, "Tavrin : Successfully returning from << TavrinGetLibVersion >> call.");
}

/*
 * Carries out what a test asks of the server through environment variables and writes down what
 * the server did. Enter appends the method's name to the calls file, then looks up a requested
 * failure and turns it into an HRESULT or a wait. The object counters are shared by all threads
 * and rewritten to the counts file after each change. An unset variable switches its part off, and
 * the variables are read afresh at each call.
 */
#include "taskserver/ServerControl.h"

#include <cstdio>
#include <cstdlib>

namespace taskserver {

namespace {

// A blocked call that nobody releases gives up at last, so that no test process hangs.
constexpr DWORD kLongestBlockMilliseconds = 60000;
constexpr DWORD kReleasePollMilliseconds = 10;

volatile LONG live = 0;
volatile LONG made = 0;
SRWLOCK countsLock = SRWLOCK_INIT;

// Gives up silently when the file can't be opened. Opening with FILE_APPEND_DATA alone makes each
// write land at the end of the file, so lines from several processes don't overwrite each other.
void WriteWhole(const std::wstring& path, const std::string& bytes, bool append) {
  HANDLE file = CreateFileW(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

// The failure asked for method: empty when none, else the text after "method=".
std::string FailureFor(const char* method) {
  std::string failures = ToUtf8(Environment(L"TAVRIN_TASKSERVER_FAIL"));
  const std::string key = std::string(method) + "=";
  std::size_t at = 0;
  while (at < failures.size()) {
    std::size_t end = failures.find(';', at);
    if (end == std::string::npos) end = failures.size();
    std::string entry = failures.substr(at, end - at);
    // The key includes the "=", so "ITaskFolder.GetTask" doesn't match the entry
    // "ITaskFolder.GetTasks=block". The first matching entry wins.
    if (entry.compare(0, key.size(), key) == 0) return entry.substr(key.size());
    at = end + 1;
  }
  return std::string();
}

// With no release file named, this sleeps through the whole limit: 6000 polls of 10 ms.
void WaitForRelease() {
  std::wstring release = Environment(L"TAVRIN_TASKSERVER_RELEASE");
  for (DWORD waited = 0; waited < kLongestBlockMilliseconds; waited += kReleasePollMilliseconds) {
    if (!release.empty() && GetFileAttributesW(release.c_str()) != INVALID_FILE_ATTRIBUTES) return;
    Sleep(kReleasePollMilliseconds);
  }
}

}  // namespace

std::wstring Environment(const wchar_t* name) {
  wchar_t value[1024];
  DWORD length = GetEnvironmentVariableW(name, value, 1024);
  // A value of 1024 characters or more doesn't fit with its terminator and counts as unset.
  return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

HRESULT Enter(const char* method) {
  std::wstring calls = Environment(L"TAVRIN_TASKSERVER_CALLS");
  if (!calls.empty()) WriteWhole(calls, std::string(method) + "\n", /*append=*/true);
  std::string failure = FailureFor(method);
  if (failure.empty()) return S_OK;
  if (failure == "block") {
    WaitForRelease();
    return S_OK;
  }
  // Base 0 accepts the "0x" prefix, and the unsigned parse keeps codes such as 0x80070005, which
  // strtol would clamp to 0x7FFFFFFF.
  return static_cast<HRESULT>(std::strtoul(failure.c_str(), nullptr, 0));
}

void NoteArguments(const std::string& arguments) {
  std::wstring calls = Environment(L"TAVRIN_TASKSERVER_CALLS");
  if (!calls.empty()) WriteWhole(calls, "  " + arguments + "\n", /*append=*/true);
}

void ObjectMade() {
  InterlockedIncrement(&made);
  InterlockedIncrement(&live);
  WriteCounts();
}

void ObjectGone() {
  InterlockedDecrement(&live);
  WriteCounts();
}

LONG LiveObjects() { return live; }

void WriteCounts() {
  std::wstring counts = Environment(L"TAVRIN_TASKSERVER_COUNTS");
  if (counts.empty()) return;
  // The counters are read under the lock, so the last writer can't leave older counts in the file.
  AcquireSRWLockExclusive(&countsLock);
  char text[64];
  std::snprintf(text, sizeof(text), "live=%ld\nmade=%ld\n", static_cast<long>(live),
                static_cast<long>(made));
  WriteWhole(counts, text, /*append=*/false);
  ReleaseSRWLockExclusive(&countsLock);
}

std::string ToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  // The first call only measures. The length is passed explicitly, so no terminator is counted or
  // written.
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size,
                      nullptr, nullptr);
  return out;
}

std::wstring FromUtf8(const std::string& text) {
  if (text.empty()) return std::wstring();
  int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size);
  return out;
}

}  // namespace taskserver

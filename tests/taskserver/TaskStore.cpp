/*
 * Keeps registered tasks as one UTF-8 text file each in a store folder and works out when their
 * triggers run. SaveTask flattens a definition and its registration into key=value lines, and
 * LoadTask rebuilds the definition alone through ReadStoredTask, so a key changed in one must
 * change in the other. Both find the file through FileName, which escapes the task name, while
 * ListTasks takes the real names from inside the files. RunTimes works on a definition in memory
 * and relies on ParseBoundary to turn trigger texts into FILETIME counts.
 */
#include "taskserver/TaskStore.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <utility>

#include "taskserver/ServerControl.h"

namespace taskserver {

namespace {

// FILETIME counts 100-nanosecond units: 24 * 3600 * 10,000,000 = 864,000,000,000 a day.
constexpr ULONGLONG kUnitsPerDay = 864000000000ULL;
const wchar_t kSuffix[] = L".task";

std::wstring StoreFolder() { return Environment(L"TAVRIN_TASKSERVER_STORE"); }

// A task name may hold characters that no file name may; '%' escapes them.
std::wstring FileName(const std::wstring& name) {
  // Each escape is '%' and four hex digits, so ':' becomes "%003A". Escaping '%' itself keeps two
  // different names from giving the same file name.
  std::wstring encoded;
  for (wchar_t c : name) {
    if (c < 0x20 || std::wcschr(L"%\\/:*?\"<>|", c)) {
      wchar_t escape[8];
      std::swprintf(escape, 8, L"%%%04X", static_cast<unsigned>(c));
      encoded += escape;
    } else {
      encoded += c;
    }
  }
  return StoreFolder() + L"\\" + encoded + kSuffix;
}

// A line break inside a value would end its line and start a false key, so each becomes a space;
// the original break does not come back on loading. An '=' needs no such care, as ReadStoredTask
// splits at the first one.
std::string OneLine(const std::wstring& value) {
  std::string line = ToUtf8(value);
  std::replace(line.begin(), line.end(), '\n', ' ');
  std::replace(line.begin(), line.end(), '\r', ' ');
  return line;
}

const char* TriggerTypeName(int type) {
  switch (type) {
    case 1:
      return "time";
    case 2:
      return "daily";
    default:
      return "other";
  }
}

// Types saved as "other" come back as -1, for which RunTimes yields no runs.
int TriggerTypeOf(const std::string& name) {
  if (name == "time") return 1;
  if (name == "daily") return 2;
  return -1;
}

bool ReadWhole(const std::wstring& path, std::string& bytes) {
  // Sharing delete access lets DeleteStoredTask succeed while a reader has the file open.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bytes.clear();
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0)
    bytes.append(buffer, read);
  CloseHandle(file);
  return true;
}

}  // namespace

std::string DescribeVariant(const VARIANT& value) {
  switch (value.vt) {
    case VT_EMPTY:
      return "VT_EMPTY";
    case VT_NULL:
      return "VT_NULL";
    case VT_BSTR:
      // The BSTR's own length is used, so text after an embedded null is kept. A null BSTR counts
      // as empty text and gives "VT_BSTR:".
      return "VT_BSTR:" + OneLine(value.bstrVal
                                      ? std::wstring(value.bstrVal, SysStringLen(value.bstrVal))
                                      : std::wstring());
    case VT_I4:
      return "VT_I4:" + std::to_string(value.lVal);
    default:
      return "VT_" + std::to_string(value.vt);
  }
}

bool ParseBoundary(const std::wstring& text, ULONGLONG& fileTime) {
  SYSTEMTIME time = {};
  unsigned year, month, day, hour, minute, second;
  wchar_t rest = 0;
  // The length and separator checks are needed because %2u also accepts a single digit. The final
  // %lc must find nothing: a seventh conversion would mean text after the seconds.
  if (text.size() != 19 || text[4] != L'-' || text[7] != L'-' || text[10] != L'T' ||
      text[13] != L':' || text[16] != L':' ||
      std::swscanf(text.c_str(), L"%4u-%2u-%2uT%2u:%2u:%2u%lc", &year, &month, &day, &hour, &minute,
                   &second, &rest) != 6) {
    return false;
  }
  time.wYear = static_cast<WORD>(year);
  time.wMonth = static_cast<WORD>(month);
  time.wDay = static_cast<WORD>(day);
  time.wHour = static_cast<WORD>(hour);
  time.wMinute = static_cast<WORD>(minute);
  time.wSecond = static_cast<WORD>(second);
  FILETIME file = {};
  if (!SystemTimeToFileTime(&time, &file)) return false;
  SYSTEMTIME back = {};
  // SystemTimeToFileTime takes 31 February; the scheduler would not.
  if (!FileTimeToSystemTime(&file, &back) || back.wDay != time.wDay || back.wMonth != time.wMonth) {
    return false;
  }
  // No time zone is applied, so the count stands for the boundary's own clock time, and RunTimes
  // needs its from and to on that same scale. fileTime is written only here and stays as it was on
  // failure.
  fileTime = (static_cast<ULONGLONG>(file.dwHighDateTime) << 32) | file.dwLowDateTime;
  return true;
}

bool SaveTask(const std::wstring& name, const DefinitionData& definition,
              const RegistrationData& registration) {
  // The listing keeps the order of registration, as a test may need to know which comes last.
  LARGE_INTEGER counter = {};
  // A task saved again gets a higher count and so moves to the end of ListTasks.
  QueryPerformanceCounter(&counter);
  std::string text = "name=" + OneLine(name) + "\n";
  text += "registered=" + std::to_string(counter.QuadPart) + "\n";
  text += "author=" + OneLine(definition.author) + "\n";
  text += "startWhenAvailable=" + std::string(definition.startWhenAvailable ? "1" : "0") + "\n";
  text += "deleteExpiredTaskAfter=" + OneLine(definition.deleteExpiredTaskAfter) + "\n";
  text += "idleWaitTimeout=" + OneLine(definition.idleWaitTimeout) + "\n";
  text += "triggers=" + std::to_string(definition.triggers.size()) + "\n";
  for (std::size_t i = 0; i < definition.triggers.size(); ++i) {
    const TriggerData& trigger = definition.triggers[i];
    // Keys count from 1, as in "trigger1.start", and LoadTask counts the same way up to the number
    // stored under "triggers".
    const std::string key = "trigger" + std::to_string(i + 1) + ".";
    text += key + "type=" + TriggerTypeName(trigger.type) + "\n";
    text += key + "start=" + OneLine(trigger.start) + "\n";
    text += key + "end=" + OneLine(trigger.end) + "\n";
    text += key + "interval=" + std::to_string(trigger.daysInterval) + "\n";
  }
  text += "actions=" + std::to_string(definition.actions.size()) + "\n";
  for (std::size_t i = 0; i < definition.actions.size(); ++i) {
    const ActionData& action = definition.actions[i];
    const std::string key = "action" + std::to_string(i + 1) + ".";
    // Only type 0 survives a round trip: any other is written as its number, which LoadTask turns
    // into -1.
    text += key + "type=" + (action.type == 0 ? std::string("exec") : std::to_string(action.type)) +
            "\n";
    text += key + "path=" + OneLine(action.path) + "\n";
    text += key + "arguments=" + OneLine(action.arguments) + "\n";
  }
  text += "registration.flags=" + std::to_string(registration.flags) + "\n";
  text += "registration.logonType=" + std::to_string(registration.logonType) + "\n";
  // The registration texts go in unchanged, so they must already be single lines, as
  // DescribeVariant's results are.
  text += "registration.user=" + registration.user + "\n";
  text += "registration.password=" + registration.password + "\n";
  text += "registration.securityDescriptor=" + registration.securityDescriptor + "\n";

  // Written beside and moved over, so that a reader never meets half a task.
  const std::wstring path = FileName(name);
  // The thread id keeps simultaneous saves of one task from sharing a temporary file, and the
  // ".new" ending keeps it out of the "*.task" search in ListTasks.
  const std::wstring temporary = path + L"." + std::to_wstring(GetCurrentThreadId()) + L".new";
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL wrote = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  // The file was opened without sharing, so it must be closed before it can be moved.
  CloseHandle(file);
  // A short write counts as a failure too; the task's earlier file, if there is one, is then left
  // in place.
  if (!wrote || written != text.size() ||
      !MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(temporary.c_str());
    return false;
  }
  return true;
}

bool LoadTask(const std::wstring& name, DefinitionData& definition) {
  std::string text;
  if (!ReadWhole(FileName(name), text)) return false;
  // Looking up a missing key yields an empty string, so an absent field loads as empty, false or
  // zero, and an absent count gives no triggers or actions.
  std::map<std::string, std::string> values = ReadStoredTask(text);
  definition = DefinitionData();
  definition.author = FromUtf8(values["author"]);
  definition.startWhenAvailable = values["startWhenAvailable"] == "1";
  definition.deleteExpiredTaskAfter = FromUtf8(values["deleteExpiredTaskAfter"]);
  definition.idleWaitTimeout = FromUtf8(values["idleWaitTimeout"]);
  const int triggers = std::atoi(values["triggers"].c_str());
  for (int i = 1; i <= triggers; ++i) {
    const std::string key = "trigger" + std::to_string(i) + ".";
    TriggerData trigger;
    trigger.type = TriggerTypeOf(values[key + "type"]);
    trigger.start = FromUtf8(values[key + "start"]);
    trigger.end = FromUtf8(values[key + "end"]);
    trigger.daysInterval = static_cast<short>(std::atoi(values[key + "interval"].c_str()));
    definition.triggers.push_back(trigger);
  }
  const int actions = std::atoi(values["actions"].c_str());
  for (int i = 1; i <= actions; ++i) {
    const std::string key = "action" + std::to_string(i) + ".";
    ActionData action;
    action.type = values[key + "type"] == "exec" ? 0 : -1;
    action.path = FromUtf8(values[key + "path"]);
    action.arguments = FromUtf8(values[key + "arguments"]);
    definition.actions.push_back(action);
  }
  return true;
}

bool TaskExists(const std::wstring& name) {
  return GetFileAttributesW(FileName(name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool DeleteStoredTask(const std::wstring& name) { return DeleteFileW(FileName(name).c_str()) != 0; }

std::vector<std::wstring> ListTasks() {
  std::vector<std::pair<long long, std::wstring>> found;
  WIN32_FIND_DATAW file;
  HANDLE search = FindFirstFileW((StoreFolder() + L"\\*.task").c_str(), &file);
  if (search == INVALID_HANDLE_VALUE) return {};
  do {
    std::string text;
    // A file that can't be opened, for instance because it was deleted since the search found it,
    // is left out of the list.
    if (ReadWhole(StoreFolder() + L"\\" + file.cFileName, text)) {
      std::map<std::string, std::string> values = ReadStoredTask(text);
      found.emplace_back(std::atoll(values["registered"].c_str()), FromUtf8(values["name"]));
    }
  } while (FindNextFileW(search, &file));
  FindClose(search);
  // Pairs sort by registration count first and by name only where counts are equal.
  std::sort(found.begin(), found.end());
  std::vector<std::wstring> names;
  for (const auto& task : found) names.push_back(task.second);
  return names;
}

std::vector<ULONGLONG> RunTimes(const DefinitionData& definition, ULONGLONG from, ULONGLONG to,
                                std::size_t limit) {
  std::vector<ULONGLONG> runs;
  for (const TriggerData& trigger : definition.triggers) {
    ULONGLONG start = 0, end = 0;
    // A trigger without a readable start has no runs, whereas an empty or unreadable end means it
    // is bounded by to alone.
    if (!ParseBoundary(trigger.start, start)) continue;
    const bool bounded = ParseBoundary(trigger.end, end);
    const ULONGLONG last = bounded ? std::min(to, end) : to;
    // A one-time trigger runs at its start or not at all. The interval check on daily triggers
    // keeps the step above zero, without which the division would fail.
    if (trigger.type == 1) {
      if (start >= from && start <= last) runs.push_back(start);
    } else if (trigger.type == 2 && trigger.daysInterval > 0) {
      const ULONGLONG step = kUnitsPerDay * static_cast<ULONGLONG>(trigger.daysInterval);
      ULONGLONG run = start;
      // Rounds up to the first run not before from. With a step of 2 days and from 3 days after
      // start, the quotient is 2 and the run falls on day 4; if from is exactly day 4, that run is
      // kept.
      if (run < from) run += (from - run + step - 1) / step * step;
      for (; run <= last; run += step) runs.push_back(run);
    }
  }
  // The limit is applied only after sorting, since a later trigger may hold earlier runs. Two
  // triggers due at the same moment give two entries.
  std::sort(runs.begin(), runs.end());
  if (limit != 0 && runs.size() > limit) runs.resize(limit);
  return runs;
}

std::map<std::string, std::string> ReadStoredTask(const std::string& text) {
  std::map<std::string, std::string> values;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    std::size_t equals = line.find('=');
    // Lines without '=' are skipped, and the last of several equal keys wins.
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    at = end + 1;
  }
  return values;
}

}  // namespace taskserver

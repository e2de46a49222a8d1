// The task server's store: what a definition holds, one readable file per registered task in
// the folder TAVRIN_TASKSERVER_STORE, and the run times of its triggers. A file is a list of
// "key=value" lines, the same keys that tests read back (ReadStoredTask).
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace taskserver {

struct TriggerData {
  int type = 0;  // TASK_TRIGGER_TYPE2
  std::wstring start;
  std::wstring end;
  short daysInterval = 0;
};

struct ActionData {
  int type = 0;  // TASK_ACTION_TYPE
  std::wstring path;
  std::wstring arguments;
};

struct DefinitionData {
  std::wstring author;
  bool startWhenAvailable = false;
  std::wstring deleteExpiredTaskAfter;
  std::wstring idleWaitTimeout;
  std::vector<TriggerData> triggers;
  std::vector<ActionData> actions;
};

// How a definition was registered, kept beside it for the tests to read.
struct RegistrationData {
  long flags = 0;
  int logonType = 0;
  std::string user;  // each variant as its type and, for text, ":" and the text
  std::string password;
  std::string securityDescriptor;
};

std::string DescribeVariant(const VARIANT& value);

// A boundary in the scheduler's local form "YYYY-MM-DDTHH:MM:SS"; false for any other text.
bool ParseBoundary(const std::wstring& text, ULONGLONG& fileTime);

bool SaveTask(const std::wstring& name, const DefinitionData& definition,
              const RegistrationData& registration);
bool LoadTask(const std::wstring& name, DefinitionData& definition);
bool TaskExists(const std::wstring& name);
bool DeleteStoredTask(const std::wstring& name);
// The names of the stored tasks, as registered.
std::vector<std::wstring> ListTasks();

// The runs of every trigger from from to to, both included, earliest first; at most limit
// of them unless limit is 0.
std::vector<ULONGLONG> RunTimes(const DefinitionData& definition, ULONGLONG from, ULONGLONG to,
                                std::size_t limit);

// A stored file read back as its lines' keys and values, for tests.
std::map<std::string, std::string> ReadStoredTask(const std::string& text);

}  // namespace taskserver

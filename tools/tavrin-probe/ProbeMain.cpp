// Asks this Windows directly the questions on which the library's behaviour rests and that
// neither Wine nor the documentation settle, one line per answer, so that the answers of
// two machines can be compared line by line. Everything it makes lies in a temporary folder
// of its own or under task names that start with "TavrinProbe", and is removed before it ends.
//   tavrin-probe            every question
//   tavrin-probe --machine  the Windows version, administrator and UAC lines only
//   tavrin-probe --is-wine  exit code 0 under Wine, 1 elsewhere; prints nothing
//   tavrin-probe --wait-for-scheduler SECONDS
//                           waits until both Task Scheduler generations answer, at most
//                           SECONDS; prints how long it took; exit code 1 if they did not
//   tavrin-probe --signing  whether the bundle's Tavrin.dll and tavrin-host.exe carry an
//                           Authenticode signature, and whether this Windows trusts it
//   tavrin-probe --remove-tasks  deletes every task whose name starts with "TavrinProbe", or
//                                with "TavrinTest" as the tests name theirs on a Windows machine
//   tavrin-probe --save-machine FOLDER | --restore-machine FOLDER
//                           saves what the guarded tests change on a machine given to them,
//                           and puts it back (MachineState.h)
#include "platform/win32/WindowsHeaders.h"

#include <aclapi.h>
#include <shellapi.h>
#include <mstask.h>
#include <sddl.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <taskschd.h>
#include <softpub.h>
#include <wintrust.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "MachineState.h"
#include "platform/FileReplace.h"
#include "scheduler/win32/ComSupport.h"

namespace {

using platform::ScopedHandle;
using scheduler::com::ComPtr;
using scheduler::com::ScopedBstr;
using scheduler::com::ScopedCoMem;
using scheduler::com::ScopedVariant;

// ProbeTaskName builds names from this prefix and MadeByTests looks for it, so an interrupted
// run's tasks are found again by --remove-tasks. Tasks left under an old prefix would no longer be
// found after a change here.
const wchar_t kTaskPrefix[] = L"TavrinProbe";
// What the tests against the system's scheduler name their tasks on a Windows machine.
const wchar_t kTestTaskPrefix[] = L"TavrinTest";

// Searching backwards from position 0 can match at the very start alone, so this is a prefix test:
// "TavrinProbe-RunTimes-4120" passes and "MyTavrinProbe" does not. The comparison is
// case-sensitive, and RemoveProbeTasks deletes whatever passes it.
bool MadeByTests(const std::wstring& name) {
  return name.rfind(kTaskPrefix, 0) == 0 || name.rfind(kTestTaskPrefix, 0) == 0;
}

// Goes through the library's own string type by way of c_str(), so text after an embedded null is
// dropped, here and in Wide below.
std::string Utf8(const std::wstring& text) { return WideToUtf8(platform::FromWide(text.c_str())); }
WideString Wide(const std::wstring& text) { return platform::FromWide(text.c_str()); }

// Eight digits with leading zeros, so that codes line up between two machines: 5 gives
// "0x00000005". The ten characters and their null fit in the 16. A negative HRESULT passed here
// keeps its bits and prints in its usual 0x8... form.
std::string Hex(unsigned long value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", value);
  return text;
}

// Flushed after each answer, so that the answers already given reach a redirected output even if a
// later question hangs or ends the process.
void Line(const std::string& question, const std::string& answer) {
  std::printf("%s: %s\n", question.c_str(), answer.c_str());
  std::fflush(stdout);
}

std::string Quoted(const std::wstring& text) { return "\"" + Utf8(text) + "\""; }

// ---- the machine

bool UnderWine() {
  // Wine's ntdll exports wine_get_version and Windows' own does not, so the presence of the export
  // is the answer. GetModuleHandleW takes no reference, so there is nothing to release.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string WineVersion() {
  using WineGetVersion = const char*(CDECL*)();
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // The step through void* keeps the compiler from warning about a cast between unlike function
  // pointer types. The null test on ntdll comes first, so GetProcAddress is not asked about a
  // missing module.
  auto get = ntdll ? reinterpret_cast<WineGetVersion>(
                         reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")))
                   : nullptr;
  return get ? get() : "no";
}

void ProbeMachine() {
  // RtlGetVersion tells the real version; GetVersionExW what a program without a
  // compatibility manifest is told, which is what the library reads.
  using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW real = {};
  // The structure's size must be filled in before the call, as the system uses it to tell which
  // form of the structure it was given. If the function is not found, the zeroed fields are
  // printed as 0.0.0.
  real.dwOSVersionInfoSize = sizeof real;
  auto rtl = reinterpret_cast<RtlGetVersionFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  if (rtl) rtl(&real);
  OSVERSIONINFOW told = {};
  told.dwOSVersionInfoSize = sizeof told;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  GetVersionExW(&told);
#pragma GCC diagnostic pop
  char text[160];
  std::snprintf(text, sizeof text, "%lu.%lu.%lu (told to programs: %lu.%lu.%lu)",
                real.dwMajorVersion, real.dwMinorVersion, real.dwBuildNumber, told.dwMajorVersion,
                told.dwMinorVersion, told.dwBuildNumber);
  Line("windows", text);
  Line("wine", WineVersion());

  // Large enough for any SID. It is filled once and used twice: for the membership check just
  // below and for the walk through the token's groups.
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof administrators;
  BOOL member = FALSE;
  // CheckTokenMembership counts a group only while it is enabled in the token. An administrator
  // running without elevation therefore gets member=no here, which is why the groups are also
  // searched one by one.
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &sidSize) ||
      !CheckTokenMembership(nullptr, administrators, &member)) {
    member = FALSE;
  }
  // A member whose rights UAC holds back has the group for deny only: the token groups tell it.
  HANDLE rawToken = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken);
  ScopedHandle token(rawToken);
  bool inGroups = false;
  DWORD size = 0;
  // Called without a buffer to learn the size needed; its failure is expected. If the token could
  // not be opened, size stays 0, the buffer gets one byte so that it is not empty, and the second
  // call is skipped.
  GetTokenInformation(token.Get(), TokenGroups, nullptr, 0, &size);
  std::vector<BYTE> buffer(size ? size : 1);
  if (size && GetTokenInformation(token.Get(), TokenGroups, buffer.data(), size, &size)) {
    const TOKEN_GROUPS* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
    for (DWORD i = 0; i < groups->GroupCount; ++i) {
      // Compares the SID alone and ignores the group's attributes, so a deny-only entry counts. An
      // administrator held back by UAC shows as member=no in-token-groups=yes
      // elevation-type=limited.
      if (EqualSid(groups->Groups[i].Sid, administrators)) inGroups = true;
    }
  }
  TOKEN_ELEVATION elevation = {};
  TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
  // Kept apart from the value itself, so that a failed query prints "unknown" and not the "no"
  // that the zeroed structure would give.
  bool elevationKnown =
      GetTokenInformation(token.Get(), TokenElevation, &elevation, sizeof elevation, &size);
  bool typeKnown = GetTokenInformation(token.Get(), TokenElevationType, &type, sizeof type, &size);
  // "full" and "limited" are the two halves of a token that UAC has split. "default" means the
  // token has no linked half, as for a standard user or with UAC turned off.
  const char* typeName = !typeKnown                          ? "unknown"
                         : type == TokenElevationTypeFull    ? "full"
                         : type == TokenElevationTypeLimited ? "limited"
                                                             : "default";
  std::snprintf(text, sizeof text, "member=%s in-token-groups=%s elevated=%s elevation-type=%s",
                member ? "yes" : "no", inGroups ? "yes" : "no",
                !elevationKnown             ? "unknown"
                : elevation.TokenIsElevated ? "yes"
                                            : "no",
                typeName);
  Line("administrator", text);

  DWORD value = 0, valueSize = sizeof value, valueType = 0;
  // Accepts any type, so that a value of the wrong type is reported with its type and not just
  // refused. The buffer holds four bytes; a longer value makes the call fail and lands in the last
  // branch with its error.
  LONG read = RegGetValueW(HKEY_LOCAL_MACHINE,
                           L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System",
                           L"EnableLUA", RRF_RT_ANY, &valueType, &value, &valueSize);
  if (read == ERROR_SUCCESS && valueType == REG_DWORD) {
    Line("uac", "EnableLUA=" + std::to_string(value));
  } else if (read == ERROR_FILE_NOT_FOUND) {
    Line("uac", "EnableLUA missing");
  } else {
    Line("uac", "EnableLUA unreadable (error " + std::to_string(read) + ", type " +
                    std::to_string(valueType) + ")");
  }
}

// ---- a temporary folder of the probe's own

std::wstring LongPath(const std::wstring& path) { return L"\\\\?\\" + path; }

// Empties the folder depth first, then removes it, since RemoveDirectoryW takes only an empty
// folder. Results are ignored: what cannot be deleted stays, and the rest still goes. The
// long-path prefix is needed because ProbeShellPaths makes folders of up to 300 characters here.
void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(LongPath(folder + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring path = folder + L"\\" + name;
      // A read-only file could not be deleted otherwise. The tests below use the attributes that
      // the search read before this call, so the directory and link bits are still there to see.
      SetFileAttributesW(LongPath(path).c_str(), FILE_ATTRIBUTE_NORMAL);
      // A link to a folder is removed as a folder, without entering it.
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
          !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        RemoveTree(path);
      } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveDirectoryW(LongPath(path).c_str());
      } else {
        DeleteFileW(LongPath(path).c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(LongPath(folder).c_str());
}

// Owns the temporary folder: made by the constructor, removed with all its content by the
// destructor. Copying is deleted because a copy's end would remove the folder under the other. Ask
// Made() before File() or Path(): without a folder the path is empty, and File would name
// something at the root of the current drive.
class ProbeFolder {
 public:
  ProbeFolder() {
    wchar_t temp[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    std::wstring base(temp, length);
    if (!base.empty() && base.back() == L'\\') base.pop_back();
    // CreateDirectoryW fails on a name that exists, so the folder taken is one this process made
    // itself. If an earlier process with the same id left "TavrinProbe-4120-0", the next try is
    // "TavrinProbe-4120-1". After 100 failures path_ stays empty and Made() is false.
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      std::wstring candidate = base + L"\\TavrinProbe-" + std::to_wstring(GetCurrentProcessId()) +
                               L"-" + std::to_wstring(attempt);
      if (CreateDirectoryW(candidate.c_str(), nullptr)) path_ = candidate;
    }
  }
  ~ProbeFolder() {
    if (!path_.empty()) RemoveTree(path_);
  }
  ProbeFolder(const ProbeFolder&) = delete;
  ProbeFolder& operator=(const ProbeFolder&) = delete;
  bool Made() const { return !path_.empty(); }
  const std::wstring& Path() const { return path_; }
  std::wstring File(const std::wstring& name) const { return path_ + L"\\" + name; }

 private:
  std::wstring path_;
};

// Replaces whatever the file held and succeeds only if every byte was written. The handle is
// closed on return, so the caller can rename, link or reopen the file at once although it was
// opened without sharing.
bool WriteBytes(const std::wstring& path, const std::string& bytes) {
  ScopedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD wrote = 0;
  return file.IsValid() &&
         WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr) &&
         wrote == bytes.size();
}

std::string ReadBytes(const std::wstring& path) {
  ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  // Returned as if it were content. It equals none of the texts the callers compare with, so a
  // file that cannot be opened counts as not holding the expected bytes.
  if (!file.IsValid()) return "<unreadable>";
  std::string bytes;
  char chunk[256];
  DWORD read = 0;
  while (ReadFile(file.Get(), chunk, sizeof chunk, &read, nullptr) && read > 0) {
    bytes.append(chunk, read);
  }
  return bytes;
}

// ---- Task Scheduler 2.0: GetRunTimes with a requested count of 0

std::wstring ProbeTaskName(const wchar_t* what) {
  // The process id keeps two probes running at once from touching each other's tasks, as in
  // "TavrinProbe-RunTimes-4120". The prefix must come first for MadeByTests to know the name.
  return std::wstring(kTaskPrefix) + L"-" + what + L"-" + std::to_wstring(GetCurrentProcessId());
}

// Returns the 2.0 scheduler's root folder, or a null pointer with the reason in hr. COM must
// already be initialised on the calling thread, and the pointer has to be released before COM is
// closed there.
ComPtr<ITaskFolder> ConnectRoot(HRESULT& hr) {
  ComPtr<ITaskService> service;
  ComPtr<ITaskFolder> root;
  hr = CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                        service.ReceiveVoid());
  if (FAILED(hr)) return root;
  ScopedVariant none;
  // Four empty variants mean this machine and the user the process runs as.
  hr = service->Connect(none.Get(), none.Get(), none.Get(), none.Get());
  if (FAILED(hr)) return root;
  ScopedBstr slash(Wide(L"\\"));
  hr = service->GetFolder(slash.Get(), root.Receive());
  return root;
}

// A daily task from a fixed day far ahead, whose program does not exist: it never runs.
HRESULT RegisterDailyTask(ITaskFolder* root, const std::wstring& name,
                          ComPtr<IRegisteredTask>& registered) {
  // A connection of its own, since a new definition comes from the service and not from the folder
  // passed in. From here each step runs only if hr is still a success, so the first failure skips
  // the rest and its code is what the caller prints.
  ComPtr<ITaskService> service;
  HRESULT hr = CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ITaskService, service.ReceiveVoid());
  ScopedVariant none;
  if (SUCCEEDED(hr)) hr = service->Connect(none.Get(), none.Get(), none.Get(), none.Get());
  ComPtr<ITaskDefinition> definition;
  if (SUCCEEDED(hr)) hr = service->NewTask(0, definition.Receive());
  ComPtr<ITriggerCollection> triggers;
  if (SUCCEEDED(hr)) hr = definition->get_Triggers(triggers.Receive());
  ComPtr<ITrigger> trigger;
  if (SUCCEEDED(hr)) hr = triggers->Create(TASK_TRIGGER_DAILY, trigger.Receive());
  // Local time, as no zone is given. RunTimes asks about a window that begins on this same day, so
  // the two dates must be changed together.
  ScopedBstr start(Wide(L"2031-01-01T10:00:00"));
  if (SUCCEEDED(hr)) hr = trigger->put_StartBoundary(start.Get());
  ComPtr<IDailyTrigger> daily;
  // The collection hands out the general trigger interface; the interval in days belongs to the
  // daily one, so the same object is asked for that. The action below is treated the same way to
  // reach its path.
  if (SUCCEEDED(hr)) hr = trigger.As(IID_IDailyTrigger, daily);
  if (SUCCEEDED(hr)) hr = daily->put_DaysInterval(1);
  ComPtr<IActionCollection> actions;
  if (SUCCEEDED(hr)) hr = definition->get_Actions(actions.Receive());
  ComPtr<IAction> action;
  if (SUCCEEDED(hr)) hr = actions->Create(TASK_ACTION_EXEC, action.Receive());
  ComPtr<IExecAction> exec;
  if (SUCCEEDED(hr)) hr = action.As(IID_IExecAction, exec);
  ScopedBstr program(Wide(L"C:\\TavrinProbe\\missing.exe"));
  if (SUCCEEDED(hr)) hr = exec->put_Path(program.Get());
  ScopedBstr path(Wide(name));
  // As the library registers its tasks: the current user, no password.
  ScopedVariant user = ScopedVariant::String(WideString());
  ScopedVariant descriptor = ScopedVariant::String(WideString());
  if (SUCCEEDED(hr)) {
    // Create-or-update lets the call succeed over a task of the same name left by an earlier
    // process that had the same id.
    hr = root->RegisterTaskDefinition(path.Get(), definition.Get(), TASK_CREATE_OR_UPDATE,
                                      user.Get(), none.Get(), TASK_LOGON_NONE, descriptor.Get(),
                                      registered.Receive());
  }
  return hr;
}

std::string RunTimes(IRegisteredTask* task, DWORD requested) {
  // Ten days from the trigger's first day: ten runs.
  SYSTEMTIME start = {2031, 1, 0, 1, 0, 0, 0, 0};
  // The third field is the weekday, which stands at 0, so this is midnight at the start of 11
  // January. With a run each day at 10:00 from 1 January, the last one inside the window is on the
  // 10th, which makes ten.
  SYSTEMTIME end = {2031, 1, 0, 11, 0, 0, 0, 0};
  // Goes in as the number of runs wanted and comes back as the number returned, so it needs a
  // variable of its own.
  DWORD count = requested;
  ScopedCoMem<SYSTEMTIME> runs;
  HRESULT hr = task->GetRunTimes(&start, &end, &count, runs.Receive());
  // The count is the answer only when the call succeeded.
  std::string answer = "hr=" + Hex(hr);
  if (SUCCEEDED(hr)) answer += " runs=" + std::to_string(count);
  // The array is read only when the call succeeded, reported at least one run and really gave an
  // array, since a count of 0 may come with no array at all.
  if (SUCCEEDED(hr) && count > 0 && runs.Get()) {
    char first[32];
    const SYSTEMTIME& run = runs.Get()[0];
    std::snprintf(first, sizeof first, " first=%04u-%02u-%02uT%02u:%02u", run.wYear, run.wMonth,
                  run.wDay, run.wHour, run.wMinute);
    answer += first;
  }
  return answer;
}

void ProbeRunTimes() {
  const std::string question = "GetRunTimes of a daily task over ten days";
  HRESULT hr = S_OK;
  ComPtr<ITaskFolder> root = ConnectRoot(hr);
  if (!root) {
    Line(question, "not asked: no Task Scheduler 2.0 (hr=" + Hex(hr) + ")");
    return;
  }
  const std::wstring name = ProbeTaskName(L"RunTimes");
  ComPtr<IRegisteredTask> task;
  hr = RegisterDailyTask(root.Get(), name, task);
  if (FAILED(hr) || !task) {
    Line(question, "not asked: the task could not be registered (hr=" + Hex(hr) + ")");
  } else {
    Line(question + ", count 0", RunTimes(task.Get(), 0));
    Line(question + ", count 3", RunTimes(task.Get(), 3));
  }
  // Our reference to the task is dropped before the task itself is deleted. The delete is tried
  // after a failed registration too, and its own line then tells whether there was anything to
  // remove.
  task.Reset();
  ScopedBstr path(Wide(name));
  HRESULT deleted = root->DeleteTask(path.Get(), 0);
  Line("GetRunTimes task removed", SUCCEEDED(deleted) ? "yes" : "no (hr=" + Hex(deleted) + ")");
}

// ---- Task Scheduler 1.0: a work item whose name holds a full stop

void ProbeNewWorkItem() {
  const std::string question = "Task Scheduler 1.0 NewWorkItem with a full stop in the name";
  ComPtr<ITaskScheduler> scheduler;
  HRESULT hr = CoCreateInstance(CLSID_CTaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ITaskScheduler, scheduler.ReceiveVoid());
  if (FAILED(hr)) {
    Line(question, "not asked: no Task Scheduler 1.0 (hr=" + Hex(hr) + ")");
    return;
  }
  // The shape of the library's names, "NovraKROUpdater-1.0-DOMAIN-user".
  const std::wstring name = ProbeTaskName(L"1.0");
  ComPtr<ITask> task;
  // The method is declared to return an IUnknown, but what it stores is the interface named by the
  // IID before it. The cast is right only as long as that IID and the pointer's type agree.
  hr = scheduler->NewWorkItem(name.c_str(), CLSID_CTask, IID_ITask,
                              reinterpret_cast<IUnknown**>(task.Receive()));
  std::string answer = "hr=" + Hex(hr);
  if (SUCCEEDED(hr)) {
    HRESULT set = task->SetApplicationName(L"C:\\TavrinProbe\\missing.exe");
    ComPtr<IPersistFile> file;
    // A failure to set the program is carried on into saved, so it appears as the save= code and
    // the save is not tried.
    HRESULT saved = SUCCEEDED(set) ? task.As(IID_IPersistFile, file) : set;
    // NewWorkItem makes the item in memory only; this writes it. The null name means the file the
    // object already belongs to, so the scheduler chooses how a name such as
    // "TavrinProbe-1.0-4120" becomes a file name.
    if (SUCCEEDED(saved)) saved = file->Save(nullptr, TRUE);
    answer += " save=" + Hex(saved);
    // Both references to the item go before the scheduler is asked to delete it by name.
    file.Reset();
    task.Reset();
    HRESULT deleted = scheduler->Delete(name.c_str());
    answer += " delete=" + Hex(deleted);
  }
  Line(question, answer);
}

// ---- shell path functions

void ProbeShellPaths(const ProbeFolder& folder) {
  for (const wchar_t* more : {L"..\\c", L"..", L"..\\..\\..\\c"}) {
    // PathAppendW works in place, so each round starts from a new buffer. The first two cases stay
    // below the drive's root; the third climbs three levels from a path that has only two, to show
    // what happens at the root.
    wchar_t path[MAX_PATH] = L"C:\\a\\b";
    BOOL result = PathAppendW(path, more);
    Line("PathAppendW(\"C:\\a\\b\", " + Quoted(more) + ")",
         "result=" + std::to_string(result) + " path=" + Quoted(path));
  }
  {
    wchar_t path[MAX_PATH] = L"C:\\a\\file";
    BOOL result = PathAddExtensionW(path, L"");
    Line("PathAddExtensionW(\"C:\\a\\file\", \"\")",
         "result=" + std::to_string(result) + " path=" + Quoted(path));
  }
  if (!folder.Made()) {
    Line("SHCreateDirectoryExW", "not asked: no temporary folder");
    return;
  }
  // Whole paths of these lengths, made of 10-character folders below the probe's folder.
  for (std::size_t length : {std::size_t(240), std::size_t(247), std::size_t(248), std::size_t(249),
                             std::size_t(259), std::size_t(300)}) {
    // Each length gets its own "mk" tree, so no round finds folders made by another. Pieces of ten
    // characters are added while they fit, then single letters: from a start of 55 characters, 19
    // pieces make 245 and three letters make 248. The lengths lie around the 248-character limit
    // for making folders and the 260 of MAX_PATH.
    std::wstring path = folder.File(L"mk" + std::to_wstring(length));
    while (path.size() + 10 <= length) path += L"\\abcdefghi";
    while (path.size() < length) path += L"x";
    int result = SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
    // Looks with the long-path prefix, so the check is not bound by the limit being probed. A
    // missing path returns a value with every bit set, which would pass the directory test, hence
    // the second condition.
    bool made = (GetFileAttributesW(LongPath(path).c_str()) & FILE_ATTRIBUTE_DIRECTORY) &&
                GetFileAttributesW(LongPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
    Line("SHCreateDirectoryExW(" + std::to_string(length) + " characters)",
         "result=" + std::to_string(result) + " made=" + (made ? "yes" : "no"));
  }
}

// ---- the one-step save and what it keeps

struct Security {
  // Owner and access list are kept as SDDL text, so that two states can be compared with == and
  // printed as they are. They are filled only when read is true; hidden is found separately and
  // does not depend on it.
  std::string owner;
  std::string dacl;
  bool hidden = false;
  bool read = false;
};

// The second argument picks the part to write out, so one descriptor yields the owner and the list
// as separate texts. A failed conversion gives an error text in place of the SDDL, and that text
// then takes part in the comparisons.
std::string SddlOf(PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION what) {
  LPWSTR text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, what,
                                                            &text, nullptr)) {
    return "<error " + std::to_string(GetLastError()) + ">";
  }
  std::string sddl = Utf8(text);
  LocalFree(text);
  return sddl;
}

Security ReadSecurity(const std::wstring& path) {
  Security security;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, nullptr, nullptr, &descriptor);
  if (error == ERROR_SUCCESS) {
    security.owner = SddlOf(descriptor, OWNER_SECURITY_INFORMATION);
    security.dacl = SddlOf(descriptor, DACL_SECURITY_INFORMATION);
    security.read = true;
    LocalFree(descriptor);
  }
  DWORD attributes = GetFileAttributesW(path.c_str());
  // A failed query returns a value with every bit set, which would otherwise read as hidden.
  security.hidden = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN);
  return security;
}

std::string CurrentUserSid() {
  HANDLE raw = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw);
  ScopedHandle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size ? size : 1);
  LPWSTR text = nullptr;
  // The SID lies inside buffer, so the buffer must live until the conversion has made its text.
  // That text is allocated by the system and is released with LocalFree.
  if (!size || !GetTokenInformation(token.Get(), TokenUser, buffer.data(), size, &size) ||
      !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return "";
  }
  std::string sid = Utf8(text);
  LocalFree(text);
  return sid;
}

// The preference file as an administrator might have left it: an access list of its own,
// not inherited from the folder, the hidden attribute, and where the user may do so the
// Administrators group as its owner. What was set is read back, so that the comparison
// after the save is against what the system really holds.
bool MakeGuardedFile(const std::wstring& path, Security& set, std::string& ownerNote,
                     std::string& daclNote) {
  if (!WriteBytes(path, "<Preferences>old</Preferences>\n")) return false;
  const std::string user = CurrentUserSid();
  // A protected list of three entries: the user and the system with full access, everyone with
  // read access. A SID's text is plain ASCII, so widening it character by character loses nothing.
  // The same string is later compared with what the file reads back.
  const std::wstring sddl =
      L"D:P(A;;FA;;;" + std::wstring(user.begin(), user.end()) + L")(A;;FA;;;SY)(A;;FR;;;WD)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return false;
  }
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  // The list points into the descriptor, which is therefore freed only after this call. Without
  // the PROTECTED flag the folder's inheritable entries would be added, and the list would no
  // longer be the file's own.
  DWORD error =
      SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, dacl, nullptr);
  LocalFree(descriptor);
  if (error != ERROR_SUCCESS) return false;
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof administrators;
  CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &sidSize);
  // Giving a file to a group may be refused to a user without the rights for it. That does not
  // fail the setup: the file keeps its owner, the note says so, and the comparison after the save
  // runs against that owner.
  error =
      SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION, administrators, nullptr, nullptr, nullptr);
  ownerNote = error == ERROR_SUCCESS
                  ? "Administrators"
                  : "the user's own (Administrators refused: error " + std::to_string(error) + ")";
  if (!SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN)) return false;
  set = ReadSecurity(path);
  // A system that keeps no access lists of its own reads back another list than the one set.
  daclNote = set.dacl == Utf8(sddl) ? "as asked" : "not as asked (" + set.dacl + ")";
  // "O:BA" is SDDL for an owner that is the Administrators group. This catches a system that
  // reports success but keeps another owner.
  if (error == ERROR_SUCCESS && set.owner != "O:BA")
    ownerNote += " not as asked (" + set.owner + ")";
  return set.read;
}

// Compares text, so a changed control flag or inheritance mark in the access list counts as a
// change just as a different entry does. Both texts are then printed, so that the reader can tell
// which it was.
std::string Compare(const Security& set, const Security& after) {
  if (!after.read) return "unreadable after";
  std::string answer = std::string("owner=") + (after.owner == set.owner ? "kept" : "changed") +
                       " dacl=" + (after.dacl == set.dacl ? "kept" : "changed") +
                       " hidden=" + (after.hidden == set.hidden ? "kept" : "lost");
  if (after.owner != set.owner) answer += " (owner " + set.owner + " -> " + after.owner + ")";
  if (after.dacl != set.dacl) answer += " (dacl " + set.dacl + " -> " + after.dacl + ")";
  return answer;
}

void ProbeOneStepSave(const ProbeFolder& folder) {
  if (!folder.Made()) {
    Line("one-step save", "not asked: no temporary folder");
    return;
  }
  struct Way {
    const char* question;
    int kind;  // 0 MoveFileExW, 1 ReplaceFileW, 2 the library's save
  };
  for (const Way& way : {Way{"MoveFileExW over the file", 0}, Way{"ReplaceFileW", 1},
                         Way{"library save (ReplaceFileContents)", 2}}) {
    // Each way gets its own target, save0.dat to save2.dat, so that what one way does to a file's
    // owner or list cannot colour the next answer.
    const std::wstring target = folder.File(L"save" + std::to_wstring(way.kind) + L".dat");
    const std::wstring fresh = target + L".new";
    Security set;
    std::string ownerNote, daclNote;
    if (!MakeGuardedFile(target, set, ownerNote, daclNote)) {
      Line(way.question, "not asked: the file's access list could not be set (error " +
                             std::to_string(GetLastError()) + ")");
      continue;
    }
    const std::string bytes = "<Preferences>new</Preferences>\n";
    std::string result;
    if (way.kind == 2) {
      platform::ReplaceOutcome outcome = platform::ReplaceFileContents(Utf8(target), bytes);
      result = outcome == platform::ReplaceOutcome::Replaced      ? "Replaced"
               : outcome == platform::ReplaceOutcome::NotReplaced ? "NotReplaced"
                                                                  : "Failed";
    } else {
      WriteBytes(fresh, bytes);
      // The two calls take their paths in opposite order. They also differ in what they are known
      // to keep: a move brings the new file with its own security, while ReplaceFileW carries the
      // old file's attributes and access list over to the new content.
      BOOL done = way.kind == 0
                      ? MoveFileExW(fresh.c_str(), target.c_str(),
                                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                      : ReplaceFileW(target.c_str(), fresh.c_str(), nullptr, 0, nullptr, nullptr);
      // The error is read before the DeleteFileW below, which would overwrite it. That delete
      // clears up after a failed replacement; after a successful one the new file has already gone
      // from this name.
      result = done ? "1" : "0 error=" + std::to_string(GetLastError());
      DeleteFileW(fresh.c_str());
    }
    // Read back separately from the result, so that a call which reports success without changing
    // the content, or the reverse, shows in the answer.
    const bool contentNew = ReadBytes(target) == bytes;
    Line(way.question, "result=" + result + " content=" + (contentNew ? "new" : "old") +
                           " owner set=" + ownerNote + " dacl set=" + daclNote + " " +
                           Compare(set, ReadSecurity(target)));
  }
}

// ---- symbolic links without privilege, and the library's save through one

void ProbeSymbolicLinks(const ProbeFolder& folder) {
  if (!folder.Made()) {
    Line("CreateSymbolicLinkW", "not asked: no temporary folder");
    return;
  }
  const std::wstring target = folder.File(L"linked.dat");
  WriteBytes(target, "old");
  std::wstring made;
  // Lets a user without the symbolic link privilege make one when Developer Mode is on. A Windows
  // that does not know the flag refuses the call, and the error printed shows it.
  const DWORD kAllowUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  for (DWORD flags : {DWORD(0), kAllowUnprivileged}) {
    const std::wstring link = folder.File(L"link" + std::to_wstring(flags) + L".dat");
    BOOLEAN result = CreateSymbolicLinkW(link.c_str(), target.c_str(), flags);
    DWORD error = result ? 0 : GetLastError();
    Line(std::string("CreateSymbolicLinkW(flags ") +
             (flags ? "SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE" : "0") + ")",
         "result=" + std::to_string(result) + " error=" + std::to_string(error));
    // The first link that could be made is the one used for the save below. Both would point to
    // the same file, so one is enough.
    if (result && made.empty()) made = link;
  }
  const std::string question = "library save through a symbolic link";
  if (made.empty()) {
    Line(question, "not asked: no link could be made");
    return;
  }
  // What the link is before the save: a reparse point, and a way to its file's bytes.
  const DWORD before = GetFileAttributesW(made.c_str());
  const std::string linkBefore =
      std::string("reparse-point=") +
      (before != INVALID_FILE_ATTRIBUTES && (before & FILE_ATTRIBUTE_REPARSE_POINT) ? "yes"
                                                                                    : "no") +
      " reads-its-file=" + (ReadBytes(made) == "old" ? "yes" : "no");
  platform::ReplaceOutcome outcome = platform::ReplaceFileContents(Utf8(made), "new");
  DWORD attributes = GetFileAttributesW(made.c_str());
  // GetFileAttributesW reports on the link itself and does not follow it, so the bit tells whether
  // a link still stands at this name. Together with the target's content, "link=kept target=new"
  // means the save went through the link, and "link=replaced by a file target=old" that it took
  // the link's place.
  const bool stillLink =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  Line(question, linkBefore + " outcome=" +
                     (outcome == platform::ReplaceOutcome::Replaced      ? "Replaced"
                      : outcome == platform::ReplaceOutcome::NotReplaced ? "NotReplaced"
                                                                         : "Failed") +
                     " link=" + (stillLink ? "kept" : "replaced by a file") +
                     " target=" + (ReadBytes(target) == "new" ? "new" : "old"));
}

// ---- GetLocalTime against the C run time's localtime

void ProbeLocalTime(const char* tz) {
  // TZ steers the C run time alone; GetLocalTime goes on following the system's zone. An empty
  // value removes the variable, and _tzset makes the run time read it again. The change lasts
  // until the process ends, which is why main asks these questions last.
  _putenv_s("TZ", tz);
  _tzset();
  SYSTEMTIME system;
  GetLocalTime(&system);
  std::time_t now = std::time(nullptr);
  // Copied at once, since localtime returns a pointer to storage that it uses again.
  std::tm local = *std::localtime(&now);
  // Minutes of the day, each clock; the difference is within a day either way.
  int windows = system.wHour * 60 + system.wMinute;
  int runtime = local.tm_hour * 60 + local.tm_min;
  int difference = runtime - windows;
  // Brings a difference across midnight back to the shorter way round: 23:30 against 00:30 is 30 -
  // 1410 = -1380, which becomes 60. The clocks are read one after the other, so a minute that
  // turns in between can show as a difference of 1.
  if (difference > 720) difference -= 1440;
  if (difference < -720) difference += 1440;
  char text[160];
  std::snprintf(text, sizeof text,
                "GetLocalTime=%02u:%02u localtime=%02d:%02d difference=%d minutes", system.wHour,
                system.wMinute, local.tm_hour, local.tm_min, difference);
  Line(std::string("local time, TZ=") + (*tz ? tz : "(unset)"), text);
}

// ---- waiting for a cold Task Scheduler

// One round of the questions every scheduler test starts with. Each round runs on a thread
// of its own: a 2.0 Connect blocks while the service is not up.
DWORD WINAPI AskScheduler(void* answered) {
  // COM is set up per thread, so each round joins and leaves by itself. The thread then needs
  // nothing from main, which starts this wait before its own COM setup.
  HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ComPtr<ITaskService> service;
  HRESULT hr = CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ITaskService, service.ReceiveVoid());
  // A machine without the 2.0 scheduler has nothing to wait for there.
  bool ok = hr == REGDB_E_CLASSNOTREG;
  if (SUCCEEDED(hr)) {
    ScopedVariant none;
    ok = SUCCEEDED(service->Connect(none.Get(), none.Get(), none.Get(), none.Get()));
  }
  ComPtr<ITaskScheduler> scheduler;
  ComPtr<IEnumWorkItems> items;
  hr = CoCreateInstance(CLSID_CTaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskScheduler,
                        scheduler.ReceiveVoid());
  // Making the object is not taken as an answer; the scheduler must also list its jobs. Both
  // generations have to pass in the same round, and a 1.0 class that is not registered counts as
  // passed, as above for 2.0.
  if (SUCCEEDED(hr)) {
    ok = ok && SUCCEEDED(scheduler->Enum(items.Receive()));
  } else {
    ok = ok && hr == REGDB_E_CLASSNOTREG;
  }
  // Released by hand because the pointers' destructors would run only at the end of the function,
  // after COM has been closed on this thread.
  items.Reset();
  scheduler.Reset();
  service.Reset();
  if (SUCCEEDED(joined)) CoUninitialize();
  *static_cast<LONG*>(answered) = ok ? 1 : 0;
  return 0;
}

int WaitForScheduler(const char* secondsText) {
  // Text that is not a number gives 0, and then no round is started and the exit code is 1.
  const DWORD bound = static_cast<DWORD>(std::strtoul(secondsText, nullptr, 10)) * 1000;
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    const ULONGLONG spent = GetTickCount64() - start;
    // Tested before the subtraction below, which is unsigned and would turn a spent time past the
    // bound into a very long wait.
    if (spent >= bound) break;
    // Kept alive on purpose when a round hangs: the process's end takes the thread with it.
    LONG* answered = new LONG(0);
    ScopedHandle round(CreateThread(nullptr, 0, AskScheduler, answered, 0, nullptr));
    if (!round.IsValid()) break;
    // Each round may use only what is left of the whole time: with 30 seconds allowed and 12
    // spent, it gets 18. When the wait runs out the thread may still write its answer, so the
    // memory must not be freed on this path.
    if (WaitForSingleObject(round.Get(), static_cast<DWORD>(bound - spent)) != WAIT_OBJECT_0) {
      break;
    }
    // The thread has ended by now, so its answer is complete and nobody else holds the memory.
    const bool ok = *answered == 1;
    delete answered;
    if (ok) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.1f", (GetTickCount64() - start) / 1000.0);
      Line("task scheduler", std::string("answered after ") + seconds + " s");
      return 0;
    }
    Sleep(250);
  }
  Line("task scheduler", "no answer in " + std::to_string(bound / 1000) +
                             " s: the scheduler's tests may fail or time out");
  return 1;
}

// ---- the bundle's signing

// Whether the file names a signature in its security directory; false with `readable` unset
// when the file is not a 64-bit program that can be read.
bool CarriesSignature(const std::wstring& path, bool& readable) {
  readable = false;
  ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsValid()) return false;
  std::vector<unsigned char> head(4096);
  DWORD read = 0;
  if (!ReadFile(file.Get(), head.data(), static_cast<DWORD>(head.size()), &read, nullptr)) {
    return false;
  }
  IMAGE_DOS_HEADER dos;
  if (read < sizeof dos) return false;
  std::memcpy(&dos, head.data(), sizeof dos);
  IMAGE_NT_HEADERS64 nt;
  // The offset is signed in the file, so a negative one is refused before the cast. The sum must
  // lie within the bytes read: an offset of 240 and the 264 bytes of the headers need 504.
  if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0 ||
      static_cast<DWORD>(dos.e_lfanew) + sizeof nt > read) {
    return false;
  }
  std::memcpy(&nt, head.data() + dos.e_lfanew, sizeof nt);
  // A 32-bit program has an optional header of another layout, in which the directory below would
  // be read from the wrong place. The count is checked because a file may declare fewer
  // directories than the structure has room for.
  if (nt.Signature != IMAGE_NT_SIGNATURE ||
      nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC ||
      nt.OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_SECURITY) {
    return false;
  }
  readable = true;
  // Tells only that the file names a certificate table. Whether the signature in it holds is for
  // VerifyTrust to say.
  return nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_SECURITY].Size != 0;
}

// WinVerifyTrust's answer for the file, without a revocation check (a test machine may be
// offline).
HRESULT VerifyTrust(const std::wstring& path) {
  WINTRUST_FILE_INFO fileInfo = {};
  fileInfo.cbStruct = sizeof fileInfo;
  fileInfo.pcwszFilePath = path.c_str();
  WINTRUST_DATA data = {};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &fileInfo;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  // The result is kept here because the second call, with the CLOSE action, has a result of its
  // own. That call must get the same data, in which the first one left its state, or the state is
  // not released. The window handle given means that no user is present to be asked.
  const HRESULT hr =
      static_cast<HRESULT>(WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data));
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return hr;
}

// One line per shipped binary of the bundle, beside this program: unsigned, or signed with
// whether the signature verifies here.
void ProbeSigning() {
  wchar_t own[MAX_PATH + 1];
  const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH + 1);
  // A path that did not fit returns the buffer's full size, MAX_PATH + 1, and is treated as no
  // path at all rather than used cut short.
  std::wstring folder(own, length > MAX_PATH ? 0 : length);
  // Keeps the last backslash, so the names can be added directly: "C:\t\tavrin-probe.exe" becomes
  // "C:\t\". If there is no backslash, the position wraps to 0 and everything is erased.
  folder.erase(folder.find_last_of(L'\\') + 1);
  for (const wchar_t* name : {L"Tavrin.dll", L"tavrin-host.exe"}) {
    const std::wstring path = folder + name;
    bool readable = false;
    const bool signed_ = CarriesSignature(path, readable);
    std::string answer;
    // Must be tested first: CarriesSignature returns false both for an unsigned file and for one
    // it could not read, and only this flag tells them apart.
    if (!readable) {
      answer = "not known: the file cannot be read as a 64-bit program";
    } else if (!signed_) {
      answer = "unsigned";
    } else {
      const HRESULT hr = VerifyTrust(path);
      answer = hr == S_OK ? std::string("signed, and the signature verifies")
                          : "signed, but the signature does not verify here (hr=" + Hex(hr) + ")";
    }
    Line("signing " + Utf8(name), answer);
  }
}

// ---- cleaning up after an interrupted run

int RemoveProbeTasks() {
  // Counts tasks that were found but could not be deleted. A scheduler generation that is absent
  // or cannot be listed adds nothing, so the exit code is still 0 then.
  int left = 0;
  HRESULT hr = S_OK;
  ComPtr<ITaskFolder> root = ConnectRoot(hr);
  ComPtr<IRegisteredTaskCollection> tasks;
  LONG count = 0;
  if (root && SUCCEEDED(root->GetTasks(TASK_ENUM_HIDDEN, tasks.Receive())) &&
      SUCCEEDED(tasks->get_Count(&count))) {
    std::vector<std::wstring> names;
    // The collection counts from 1. Names are gathered first and deleted afterwards, so that no
    // deletion shifts the entries while they are being walked.
    for (LONG i = 1; i <= count; ++i) {
      ScopedVariant index = ScopedVariant::Int(i);
      ComPtr<IRegisteredTask> task;
      ScopedBstr name;
      if (SUCCEEDED(tasks->get_Item(index.Get(), task.Receive())) &&
          SUCCEEDED(task->get_Name(name.Receive())) && name.Get() && MadeByTests(name.Get())) {
        names.push_back(name.Get());
      }
    }
    for (const std::wstring& name : names) {
      ScopedBstr path(Wide(name));
      if (FAILED(root->DeleteTask(path.Get(), 0))) ++left;
    }
  }
  // Task Scheduler 1.0 jobs: their names end in ".job" and are deleted without it.
  ComPtr<ITaskScheduler> scheduler;
  ComPtr<IEnumWorkItems> items;
  if (SUCCEEDED(CoCreateInstance(CLSID_CTaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_ITaskScheduler, scheduler.ReceiveVoid())) &&
      SUCCEEDED(scheduler->Enum(items.Receive()))) {
    std::vector<std::wstring> names;
    LPWSTR* batch = nullptr;
    ULONG fetched = 0;
    // The last batch may be short and still be a success, so the loop ends on an empty one: seven
    // jobs come as 5, 2 and 0. Each name and the array that holds them are separate allocations,
    // all of them the caller's to free.
    while (SUCCEEDED(items->Next(5, &batch, &fetched)) && fetched > 0) {
      for (ULONG i = 0; i < fetched; ++i) {
        std::wstring name = batch[i];
        if (MadeByTests(name)) {
          // Drops the four characters of the extension, so "TavrinProbe-1.0-4120.job" is deleted
          // as "TavrinProbe-1.0-4120". The size test keeps a bare ".job" from becoming an empty
          // name.
          if (name.size() > 4 && name.compare(name.size() - 4, 4, L".job") == 0) {
            name.resize(name.size() - 4);
          }
          names.push_back(name);
        }
        CoTaskMemFree(batch[i]);
      }
      CoTaskMemFree(batch);
      batch = nullptr;
    }
    for (const std::wstring& name : names) {
      if (FAILED(scheduler->Delete(name.c_str()))) ++left;
    }
  }
  return left == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  // Answered before anything else is set up, by exit code alone, so that a script can ask it
  // cheaply.
  if (mode == "--is-wine") return UnderWine() ? 0 : 1;
  if (mode == "--machine") {
    ProbeMachine();
    return 0;
  }
  if (mode == "--wait-for-scheduler" && argc == 3) return WaitForScheduler(argv[2]);
  if (mode == "--signing") {
    ProbeSigning();
    return 0;
  }
  const bool machineState = (mode == "--save-machine" || mode == "--restore-machine") && argc == 3;
  // No argument means every question. A known mode with the wrong number of arguments also ends
  // here, with exit code 2, which keeps a wrong call apart from the 1 of a failed one.
  if (!mode.empty() && mode != "--remove-tasks" && !machineState) {
    std::fprintf(stderr,
                 "usage: tavrin-probe [--machine | --is-wine | --signing | --remove-tasks |"
                 " --wait-for-scheduler SECONDS | --save-machine FOLDER |"
                 " --restore-machine FOLDER]\n");
    return 2;
  }
  // One single-threaded apartment for the whole probe, as a host's main thread has.
  HRESULT joined = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // May be done once in a process and has to come before the first COM call that would settle the
  // security by default, so it stands ahead of every scheduler question.
  CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                       RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
  int status = 0;
  if (mode == "--remove-tasks") {
    status = RemoveProbeTasks();
  } else if (machineState) {
    HRESULT hr = S_OK;
    // May be null when there is no 2.0 scheduler; it is passed on all the same, as the registry
    // values and the 1.0 jobs do not need it. It is released at the end of this block, before COM
    // is closed.
    ComPtr<ITaskFolder> root = ConnectRoot(hr);
    // The folder as the command line has it, which the narrow arguments may not keep.
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    // Copied into a string of its own before the argument list is freed. If the wide split does
    // not give exactly three arguments, the folder is left empty.
    const std::wstring folder = wide != nullptr && count == 3 ? wide[2] : L"";
    LocalFree(wide);
    status = mode == "--save-machine" ? probe::SaveMachine(folder, root.Get())
                                      : probe::RestoreMachine(folder, root.Get());
  } else {
    Line("probe", "tavrin-probe 10.0.0.1");
    ProbeMachine();
    ProbeRunTimes();
    ProbeNewWorkItem();
    {
      // The inner block ends the folder's life, and so removes it, as soon as the three questions
      // that use it are done.
      ProbeFolder folder;
      ProbeShellPaths(folder);
      ProbeOneStepSave(folder);
      ProbeSymbolicLinks(folder);
    }
    ProbeLocalTime("");
    // In TZ the sign counts westwards, so this is nine hours ahead of UTC and the next one five
    // hours behind it, with daylight saving time.
    ProbeLocalTime("JST-9");
    ProbeLocalTime("EST5EDT");
  }
  // Paired only with a successful start; a failed one must not be closed. The scheduler pointers
  // all lived in inner scopes and are gone by now.
  if (SUCCEEDED(joined)) CoUninitialize();
  return status;
}

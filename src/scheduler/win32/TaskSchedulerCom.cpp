// The real Task Scheduler behind the narrow interfaces: 2.0 through ITaskService on the
// worker's own multithreaded apartment, 1.0 through ITaskScheduler on the caller's
// single-threaded one. Each object releases everything it obtained before it leaves COM.
#include "platform/win32/WindowsHeaders.h"

#include <initguid.h>
#include <mstask.h>
#include <taskschd.h>

#include <cstdio>

#include "platform/LocalClock.h"
#include "scheduler/SchedulerInterfaces.h"
#include "scheduler/win32/ComSupport.h"

namespace scheduler {

namespace {

using com::ComPtr;
using com::ScopedBstr;
using com::ScopedCoMem;
using com::ScopedVariant;

// One minute in the 100-nanosecond units of a FILETIME.
constexpr ULONGLONG kFileTimeUnitsPerMinute = 600000000ULL;

// The text is 20 characters for any code, as in "unknown (0x80070005)", so it fits the buffer.
std::string Unknown(HRESULT hr) {
  char text[32];
  std::snprintf(text, sizeof(text), "unknown (0x%08lX)", static_cast<unsigned long>(hr));
  return text;
}

std::string TimeText(const SYSTEMTIME& time) {
  // A SYSTEMTIME left zeroed has year 0, which no real date has, so it stands for no time at all.
  if (time.wYear == 0) return "none";
  char text[32];
  std::snprintf(text, sizeof(text), "%04u-%02u-%02uT%02u:%02u:%02u", time.wYear, time.wMonth,
                time.wDay, time.wHour, time.wMinute, time.wSecond);
  return text;
}

// Takes ownership of text whether or not the call that produced it succeeded. The block is freed
// when the function returns, after the conversion has read it.
std::string CoMemText(HRESULT hr, LPWSTR text) {
  ScopedCoMem<WCHAR> owned;
  *owned.Receive() = text;
  return SUCCEEDED(hr) ? WideToUtf8(platform::FromWide(text)) : Unknown(hr);
}

// Keeps the interfaces obtained so far as members, and its methods use what an earlier one stored
// without checking it. Initialize, CreateService, Connect and OpenRootFolder come first, in that
// order. NewTask then starts a definition which the setters fill and RegisterTask stores under the
// root folder; ListTasks and OpenTask prepare the queries instead. Calling a method before the one
// that fills its member goes through a null pointer.
class ComServiceV2 final : public TaskServiceV2 {
 public:
  ~ComServiceV2() override { ReleaseAll(); }

  HResult Initialize() override {
    return com_.Joined(CoInitializeEx(/*pvReserved=*/nullptr, COINIT_MULTITHREADED));
  }
  HResult InitializeSecurity() override {
    // These settings hold for the whole process and can be set once; if COM has already fixed
    // them, the call returns RPC_E_TOO_LATE. The -1 lets COM choose the authentication services.
    return CoInitializeSecurity(/*pSecDesc=*/nullptr, /*cAuthSvc=*/-1, /*asAuthSvc=*/nullptr,
                                /*pReserved1=*/nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                                RPC_C_IMP_LEVEL_IMPERSONATE, /*pAuthList=*/nullptr, EOAC_NONE,
                                /*pReserved3=*/nullptr);
  }
  HResult CreateService() override {
    return CoCreateInstance(CLSID_TaskScheduler, /*pUnkOuter=*/nullptr, CLSCTX_INPROC_SERVER,
                            IID_ITaskService, service_.ReceiveVoid());
  }
  HResult Connect() override {
    // Four empty variants mean the local machine and the identity of the calling thread.
    ScopedVariant server, user, domain, password;
    return service_->Connect(server.Get(), user.Get(), domain.Get(), password.Get());
  }
  HResult OpenRootFolder() override {
    ScopedBstr root(Utf8ToWide("\\"));
    return service_->GetFolder(root.Get(), root_.Receive());
  }

  HResult NewTask() override {
    HRESULT hr = service_->NewTask(/*flags=*/0, definition_.Receive());
    // The service is let go whether or not NewTask succeeded. OpenRootFolder must therefore come
    // before this, and another NewTask needs CreateService and Connect again; root_ and
    // definition_ live on by their own references.
    service_.Reset();
    return hr;
  }
  HResult SetAuthor(const WideString& author) override {
    ComPtr<IRegistrationInfo> info;
    // The registration info is part of the definition, so the author set here reaches the
    // scheduler when RegisterTask hands the definition over. The same goes for settings, triggers
    // and actions.
    HRESULT hr = definition_->get_RegistrationInfo(info.Receive());
    if (FAILED(hr)) return hr;
    ScopedBstr text(author);
    return info->put_Author(text.Get());
  }
  HResult GetSettings() override { return definition_->get_Settings(settings_.Receive()); }
  // Needs GetSettings first, as do the other two setters that go through settings_.
  HResult SetDeleteExpiredTaskAfter(const WideString& duration) override {
    ScopedBstr text(duration);
    return settings_->put_DeleteExpiredTaskAfter(text.Get());
  }
  HResult SetIdleWaitTimeout(const WideString& duration) override {
    ComPtr<IIdleSettings> idle;
    HRESULT hr = settings_->get_IdleSettings(idle.Receive());
    if (FAILED(hr)) return hr;
    ScopedBstr text(duration);
    return idle->put_WaitTimeout(text.Get());
  }
  HResult SetStartWhenAvailable(bool startWhenAvailable) override {
    // A COM boolean is true as VARIANT_TRUE, which is -1, so the C++ bool is translated rather
    // than cast.
    return settings_->put_StartWhenAvailable(startWhenAvailable ? VARIANT_TRUE : VARIANT_FALSE);
  }
  HResult GetTriggers() override { return definition_->get_Triggers(triggers_.Receive()); }
  HResult CreateTimeTrigger(const WideString& startBoundary,
                            const WideString& endBoundary) override {
    ComPtr<ITrigger> trigger;
    HRESULT hr = triggers_->Create(TASK_TRIGGER_TIME, trigger.Receive());
    if (FAILED(hr)) return hr;
    ScopedBstr start(startBoundary), end(endBoundary);
    trigger->put_StartBoundary(start.Get());
    trigger->put_EndBoundary(end.Get());
    ComPtr<ITimeTrigger> timeTrigger;
    hr = trigger.As(IID_ITimeTrigger, timeTrigger);
    // The collection is released once the trigger is in it; another trigger needs a new
    // GetTriggers call.
    triggers_.Reset();
    return hr;
  }
  HResult CreateDailyTrigger(const WideString& startBoundary, int16_t daysInterval) override {
    ComPtr<ITrigger> trigger;
    HRESULT hr = triggers_->Create(TASK_TRIGGER_DAILY, trigger.Receive());
    if (FAILED(hr)) return hr;
    ScopedBstr start(startBoundary);
    trigger->put_StartBoundary(start.Get());
    // The start boundary belongs to every ITrigger, but the interval exists only on IDailyTrigger,
    // so the same object is asked for that interface.
    ComPtr<IDailyTrigger> daily;
    hr = trigger.As(IID_IDailyTrigger, daily);
    if (SUCCEEDED(hr)) daily->put_DaysInterval(daysInterval);
    triggers_.Reset();
    return hr;
  }
  HResult CreateExecAction(const WideString& path, const WideString& arguments) override {
    ComPtr<IActionCollection> actions;
    HRESULT hr = definition_->get_Actions(actions.Receive());
    if (FAILED(hr)) return hr;
    ComPtr<IAction> action;
    // The collection hands back a general IAction; path and arguments can be set only through its
    // IExecAction side. The first step that fails ends the method with its code.
    hr = actions->Create(TASK_ACTION_EXEC, action.Receive());
    if (FAILED(hr)) return hr;
    ComPtr<IExecAction> exec;
    hr = action.As(IID_IExecAction, exec);
    if (FAILED(hr)) return hr;
    ScopedBstr program(path), text(arguments);
    hr = exec->put_Path(program.Get());
    if (FAILED(hr)) return hr;
    return exec->put_Arguments(text.Get());
  }
  // Stores the definition built since NewTask, replacing a task of the same name because of
  // TASK_CREATE_OR_UPDATE. Needs both root_ and definition_. The registered task that comes back
  // is not needed and is released on return.
  HResult RegisterTask(const WideString& name) override {
    ScopedBstr path(name);
    // User and security descriptor are passed as empty strings, VT_BSTR with length 0, while the
    // password is VT_EMPTY; the two kinds of empty are different variants to the callee.
    ScopedVariant userId = ScopedVariant::String(WideString());
    ScopedVariant password;
    ScopedVariant securityDescriptor = ScopedVariant::String(WideString());
    ComPtr<IRegisteredTask> registered;
    return root_->RegisterTaskDefinition(path.Get(), definition_.Get(), TASK_CREATE_OR_UPDATE,
                                         userId.Get(), password.Get(), TASK_LOGON_NONE,
                                         securityDescriptor.Get(), registered.Receive());
  }

  HResult DeleteTask(const WideString& name) override {
    ScopedBstr path(name);
    return root_->DeleteTask(path.Get(), /*flags=*/0);
  }

  // Fills the collection that GetTaskCount and GetTaskName read, so it must be called before them.
  // With flags 0, hidden tasks are left out.
  HResult ListTasks() override { return root_->GetTasks(/*flags=*/0, tasks_.Receive()); }
  HResult GetTaskCount(int32_t& count) override {
    // get_Count wants a LONG, which is a different type from int32_t here, hence the local; it
    // starts at 0, so count is 0 if the call fails without writing.
    LONG value = 0;
    HRESULT hr = tasks_->get_Count(&value);
    count = value;
    return hr;
  }
  HResult GetTaskName(int32_t index, WideString& name) override {
    // Task Scheduler 2.0 collections count from 1, and index is passed on unchanged, so valid
    // values run from 1 to the count.
    ScopedVariant position = ScopedVariant::Int(index);
    ComPtr<IRegisteredTask> task;
    HRESULT hr = tasks_->get_Item(position.Get(), task.Receive());
    if (FAILED(hr)) return hr;
    ScopedBstr text;
    hr = task->get_Name(text.Receive());
    if (SUCCEEDED(hr)) name = text.Text();
    return hr;
  }

  HResult OpenTask(const WideString& name) override {
    ScopedBstr path(name);
    // Replaces the task that CountRunTimes works on; DescribeTask comes through here too and so
    // changes it as well.
    return root_->GetTask(path.Get(), task_.Receive());
  }
  HResult CountRunTimes(uint32_t minutes, uint32_t& count) override {
    // The local clock as the rest of the library reads it, so that the period and the
    // triggers it formed agree.
    const platform::LocalDateTime now = platform::GetLocalDateTime();
    SYSTEMTIME start = {};
    start.wYear = static_cast<WORD>(now.year);
    start.wMonth = static_cast<WORD>(now.month);
    start.wDay = static_cast<WORD>(now.day);
    start.wHour = static_cast<WORD>(now.hour);
    start.wMinute = static_cast<WORD>(now.minute);
    start.wSecond = static_cast<WORD>(now.second);
    FILETIME startFile = {};
    SystemTimeToFileTime(&start, &startFile);
    // A SYSTEMTIME cannot be added to, so the start goes through a 64-bit FILETIME and back, which
    // carries over hours, days and months. For 90 minutes, 54000000000 units are added and 23:00
    // becomes 00:30 on the next day. Neither conversion shifts the time zone, so the result is
    // still local time.
    ULARGE_INTEGER units;
    units.LowPart = startFile.dwLowDateTime;
    units.HighPart = startFile.dwHighDateTime;
    units.QuadPart += kFileTimeUnitsPerMinute * minutes;
    FILETIME endFile = {units.LowPart, units.HighPart};
    SYSTEMTIME end = {};
    FileTimeToSystemTime(&endFile, &end);
    DWORD found = 0;
    // The array of run times is received just so that it gets freed; the count is what is wanted,
    // and on failure the caller's count stays untouched.
    ScopedCoMem<SYSTEMTIME> runs;
    HRESULT hr = task_->GetRunTimes(&start, &end, &found, runs.Receive());
    if (SUCCEEDED(hr)) count = found;
    return hr;
  }

  // Fails only if the task cannot be opened. Later errors go into the text of the field concerned
  // and the method still returns S_OK, so one unreadable part does not hide the rest.
  HResult DescribeTask(const WideString& name, TaskDescription& out) override {
    HResult hr = OpenTask(name);
    if (FAILED(hr)) return hr;
    out.program = out.arguments = out.trigger = "none";
    ComPtr<ITaskDefinition> definition;
    hr = task_->get_Definition(definition.Receive());
    // Without a definition both blocks below are skipped, so this text stays.
    if (FAILED(hr)) out.program = out.arguments = out.trigger = Unknown(hr);
    ComPtr<IActionCollection> actions;
    LONG count = 0;
    if (definition && SUCCEEDED(definition->get_Actions(actions.Receive())) &&
        SUCCEEDED(actions->get_Count(&count)) && count > 0) {
      ComPtr<IAction> action;
      ComPtr<IExecAction> exec;
      hr = actions->get_Item(1, action.Receive());
      // An action that runs no program has no IExecAction; the query fails and its code appears in
      // both program and arguments, since hr carries through the steps.
      if (SUCCEEDED(hr)) hr = action.As(IID_IExecAction, exec);
      ScopedBstr path, arguments;
      if (SUCCEEDED(hr)) hr = exec->get_Path(path.Receive());
      out.program = SUCCEEDED(hr) ? WideToUtf8(path.Text()) : Unknown(hr);
      if (SUCCEEDED(hr)) hr = exec->get_Arguments(arguments.Receive());
      out.arguments = SUCCEEDED(hr) ? WideToUtf8(arguments.Text()) : Unknown(hr);
    }
    ComPtr<ITriggerCollection> triggers;
    count = 0;
    if (definition && SUCCEEDED(definition->get_Triggers(triggers.Receive())) &&
        SUCCEEDED(triggers->get_Count(&count)) && count > 0) {
      ComPtr<ITrigger> trigger;
      TASK_TRIGGER_TYPE2 type = TASK_TRIGGER_EVENT;
      ScopedBstr start;
      // Describes the first trigger alone, as in "daily from" followed by its start boundary.
      hr = triggers->get_Item(1, trigger.Receive());
      if (SUCCEEDED(hr)) hr = trigger->get_Type(&type);
      if (SUCCEEDED(hr)) hr = trigger->get_StartBoundary(start.Receive());
      out.trigger = SUCCEEDED(hr) ? std::string(type == TASK_TRIGGER_DAILY  ? "daily"
                                                : type == TASK_TRIGGER_TIME ? "once"
                                                                            : "other") +
                                        " from " + WideToUtf8(start.Text())
                                  : Unknown(hr);
    }
    DATE next = 0;
    hr = task_->get_NextRunTime(&next);
    SYSTEMTIME nextTime = {};
    // A DATE of 0 with a success code means no next run, which is told apart from a failed call:
    // the first reads "none", the second shows the code.
    if (SUCCEEDED(hr) && next != 0 && VariantTimeToSystemTime(next, &nextTime)) {
      out.nextRun = TimeText(nextTime);
    } else {
      out.nextRun = SUCCEEDED(hr) ? "none" : Unknown(hr);
    }
    return S_OK;
  }

  void Uninitialize() override {
    // Interfaces go before COM does, as CoUninitialize may unload the libraries that their Release
    // code lives in.
    ReleaseAll();
    com_.Leave();
  }

 private:
  // Lets go in the reverse order of obtaining, from the single task back to the service. Members
  // that are already empty are passed over, so it can run in Uninitialize and again in the
  // destructor.
  void ReleaseAll() {
    task_.Reset();
    tasks_.Reset();
    triggers_.Reset();
    settings_.Reset();
    definition_.Reset();
    root_.Reset();
    service_.Reset();
  }

  com::ComMembership com_;
  ComPtr<ITaskService> service_;
  ComPtr<ITaskFolder> root_;
  ComPtr<ITaskDefinition> definition_;
  ComPtr<ITaskSettings> settings_;
  ComPtr<ITriggerCollection> triggers_;
  ComPtr<IRegisteredTaskCollection> tasks_;
  ComPtr<IRegisteredTask> task_;
};

class ComSchedulerV1 final : public TaskSchedulerV1 {
 public:
  ~ComSchedulerV1() override { ReleaseAll(); }

  HResult Initialize() override { return com_.Joined(CoInitialize(/*pvReserved=*/nullptr)); }
  HResult CreateScheduler() override {
    return CoCreateInstance(CLSID_CTaskScheduler, /*pUnkOuter=*/nullptr, CLSCTX_INPROC_SERVER,
                            IID_ITaskScheduler, scheduler_.ReceiveVoid());
  }
  HResult NewWorkItem(const WideString& name) override {
    return scheduler_->NewWorkItem(platform::AsWide(name), CLSID_CTask, IID_ITask,
                                   reinterpret_cast<IUnknown**>(task_.Receive()));
  }
  HResult SetApplicationName(const WideString& path) override {
    return task_->SetApplicationName(platform::AsWide(path));
  }
  HResult SetParameters(const WideString& parameters) override {
    return task_->SetParameters(platform::AsWide(parameters));
  }
  HResult SetAccountInformation(const WideString& account) override {
    return task_->SetAccountInformation(platform::AsWide(account), /*pwszPassword=*/nullptr);
  }
  HResult SetFlags(uint32_t flags) override { return task_->SetFlags(flags); }
  // The work item keeps its own reference and can still be filled and saved afterwards, but
  // creating, deleting, listing or activating one needs CreateScheduler again.
  void ReleaseScheduler() override { scheduler_.Reset(); }
  HResult CreateTrigger() override {
    // The API insists on returning the new trigger's index; the trigger itself is kept in trigger_
    // for SetTrigger.
    WORD index = 0;
    return task_->CreateTrigger(&index, trigger_.Receive());
  }
  HResult SetTrigger(const TriggerV1& trigger) override {
    // Starting from zeroes leaves the fields not set here, such as end date and repetition,
    // switched off.
    TASK_TRIGGER native = {};
    native.cbTriggerSize = trigger.size;
    native.wBeginYear = trigger.beginYear;
    native.wBeginMonth = trigger.beginMonth;
    native.wBeginDay = trigger.beginDay;
    native.wStartHour = trigger.startHour;
    native.wStartMinute = trigger.startMinute;
    // The number is cast, not mapped, so the values of TriggerV1::type must match those of
    // TASK_TRIGGER_TYPE.
    native.TriggerType = static_cast<TASK_TRIGGER_TYPE>(trigger.type);
    // Type is a union, so the daily member is written only for a daily trigger.
    if (trigger.type == kTriggerDaily) native.Type.Daily.DaysInterval = trigger.daysInterval;
    return trigger_->SetTrigger(&native);
  }
  HResult SaveWorkItem() override {
    ComPtr<IPersistFile> file;
    HRESULT hr = task_->QueryInterface(IID_IPersistFile, file.ReceiveVoid());
    if (FAILED(hr)) return hr;
    // A null file name saves to the work item's own file. Until this call the new item and its
    // changes exist only in memory.
    return file->Save(/*pszFileName=*/nullptr, /*fRemember=*/TRUE);
  }
  HResult DeleteWorkItem(const WideString& name) override {
    return scheduler_->Delete(platform::AsWide(name));
  }
  HResult EnumWorkItems() override { return scheduler_->Enum(items_.Receive()); }
  // Appends to names without clearing it. Next returns S_FALSE when it delivers fewer than count,
  // so the end of the list is a success code and callers must look for it.
  HResult NextWorkItemNames(uint32_t count, std::vector<WideString>& names) override {
    ScopedCoMem<LPWSTR> batch;
    ULONG fetched = 0;
    HRESULT hr = items_->Next(count, batch.Receive(), &fetched);
    for (ULONG i = 0; batch.Get() && i < fetched; ++i) {
      names.push_back(platform::FromWide(batch.Get()[i]));
      // The strings and the array holding them are separate allocations: each string is freed here
      // once its text is in names, and batch frees the array.
      CoTaskMemFree(batch.Get()[i]);
    }
    return hr;
  }
  HResult ActivateWorkItem(const WideString& name) override {
    return scheduler_->Activate(platform::AsWide(name), IID_ITask,
                                reinterpret_cast<IUnknown**>(task_.Receive()));
  }
  HResult GetNextRunTime(LocalTimeV1& next) override {
    SYSTEMTIME time = {};
    HRESULT hr = task_->GetNextRunTime(&time);
    // Copied even when the call fails; time starts zeroed, so next then holds zeros unless the
    // call wrote something. The HRESULT tells whether they count.
    next.year = time.wYear;
    next.month = time.wMonth;
    next.day = time.wDay;
    next.hour = time.wHour;
    next.minute = time.wMinute;
    return hr;
  }
  // Follows the same rule as DescribeTask: only a failed activation is returned, and later errors
  // become text. It replaces the work item held in task_.
  HResult DescribeWorkItem(const WideString& name, TaskDescription& out) override {
    HResult hr = ActivateWorkItem(name);
    if (FAILED(hr)) return hr;
    LPWSTR text = nullptr;
    hr = task_->GetApplicationName(&text);
    out.program = CoMemText(hr, text);
    text = nullptr;
    hr = task_->GetParameters(&text);
    out.arguments = CoMemText(hr, text);
    ComPtr<ITaskTrigger> trigger;
    TASK_TRIGGER native = {};
    // The size has to be filled in before GetTrigger, as the callee uses it to recognise the
    // structure.
    native.cbTriggerSize = sizeof(native);
    // Triggers count from 0 in the 1.0 API, unlike the 2.0 collections.
    hr = task_->GetTrigger(0, trigger.Receive());
    if (SUCCEEDED(hr)) hr = trigger->GetTrigger(&native);
    if (SUCCEEDED(hr)) {
      // The trigger stores no seconds, so they stay 0 and the text ends in ":00".
      SYSTEMTIME start = {};
      start.wYear = native.wBeginYear;
      start.wMonth = native.wBeginMonth;
      start.wDay = native.wBeginDay;
      start.wHour = native.wStartHour;
      start.wMinute = native.wStartMinute;
      out.trigger = std::string(native.TriggerType == TASK_TIME_TRIGGER_DAILY  ? "daily"
                                : native.TriggerType == TASK_TIME_TRIGGER_ONCE ? "once"
                                                                               : "other") +
                    " from " + TimeText(start);
    } else {
      out.trigger = Unknown(hr);
    }
    SYSTEMTIME next = {};
    hr = task_->GetNextRunTime(&next);
    // A call that succeeds without a next run leaves the year at 0, which TimeText turns into
    // "none".
    out.nextRun = SUCCEEDED(hr) ? TimeText(next) : Unknown(hr);
    return S_OK;
  }
  void Uninitialize() override {
    ReleaseAll();
    com_.Leave();
  }

 private:
  // Enumerator, trigger and work item go before the scheduler they came from; scheduler_ may
  // already be empty after ReleaseScheduler.
  void ReleaseAll() {
    items_.Reset();
    trigger_.Reset();
    task_.Reset();
    scheduler_.Reset();
  }

  com::ComMembership com_;
  ComPtr<ITaskScheduler> scheduler_;
  ComPtr<ITask> task_;
  ComPtr<ITaskTrigger> trigger_;
  ComPtr<IEnumWorkItems> items_;
};

}  // namespace

// Making the object does not touch COM yet. Initialize does, and it must run on the thread that
// will use the object, since COM is joined per thread.
std::unique_ptr<TaskSchedulerV1> OpenSystemSchedulerV1() {
  return std::make_unique<ComSchedulerV1>();
}
std::unique_ptr<TaskServiceV2> OpenSystemServiceV2() { return std::make_unique<ComServiceV2>(); }

}  // namespace scheduler

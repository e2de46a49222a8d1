// A Task Scheduler 2.0 server of our own for test prefixes: the part of the object model that
// the library uses, in process, behind the scheduler's class id. It keeps each registered
// task as a file (TaskStore.h), computes run times from the stored triggers, counts its
// objects and fails or blocks any of its methods on request (ServerControl.h). What the
// library never calls answers E_NOTIMPL, IDispatch included.
#include <initguid.h>
#include <taskschd.h>
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "taskserver/ServerControl.h"
#include "taskserver/TaskStore.h"

namespace taskserver {

namespace {

constexpr HRESULT kInvalidValue = static_cast<HRESULT>(0x80041318);  // SCHED_E_INVALIDVALUE
constexpr HRESULT kMissingNode = static_cast<HRESULT>(0x80041319);   // SCHED_E_MISSINGNODE
// Times are counted in units of 100 ns, as in a FILETIME: 24 * 3600 * 10,000,000 = 864,000,000,000
// a day.
constexpr ULONGLONG kUnitsPerDay = 864000000000ULL;
// How far ahead the next run time is looked for.
constexpr ULONGLONG kNextRunHorizon = 400 * kUnitsPerDay;

// Through this interface id the folder finds the data behind a definition of ours.
const IID kServerDefinitionIid = {
    0x6b1f3c2e, 0x5d47, 0x4e0a, {0x9c, 0x51, 0x2f, 0x8e, 0x70, 0x13, 0xa4, 0xd6}};

// Counts LockServer calls that are not yet undone. DllCanUnloadNow reads it together with the
// number of live objects.
volatile LONG serverLocks = 0;

// Returns from the method that uses it when the test asked for a failure, so it has to stand
// before the method creates or changes anything. After a released "block", Enter answers S_OK and
// the method carries on.
#define ENTER(method)                      \
  do {                                     \
    HRESULT entered_ = Enter(method);      \
    if (FAILED(entered_)) return entered_; \
  } while (0)
// These stubs don't go through Enter, so a call to one leaves no line in the calls file.
#define NOT_IMPLEMENTED(method, ...) \
  HRESULT STDMETHODCALLTYPE method(__VA_ARGS__) override { return E_NOTIMPL; }
// get_<name> and put_<name> of a property kept in field, entered as "<owner>.get_<name>" and
// "<owner>.put_<name>".
#define FIELD_PROPERTY(owner, name, type, field)             \
  HRESULT STDMETHODCALLTYPE get_##name(type* out) override { \
    return GetProperty(owner ".get_" #name, field, out);     \
  }                                                          \
  HRESULT STDMETHODCALLTYPE put_##name(type in) override {   \
    return PutProperty(owner ".put_" #name, field, in);      \
  }

// A null BSTR is a valid empty string in COM. Taking the length from SysStringLen keeps characters
// after an embedded null.
std::wstring TextOf(BSTR text) {
  return text ? std::wstring(text, SysStringLen(text)) : std::wstring();
}

// The caller owns the new BSTR. Empty text still yields an allocated, zero-length string, so a
// null result means that memory ran out.
HRESULT GiveText(const std::wstring& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Hands the maker's first reference on to the caller, without a further AddRef. When there is
// nowhere to put the object, it is released here, since otherwise nobody would hold it and it
// would stay in the live count.
template <typename Interface, typename Object>
HRESULT Give(Object* made, Interface** out) {
  if (!out) {
    made->Release();
    return E_POINTER;
  }
  *out = made;
  return S_OK;
}

// How a value kept in the task's data goes out through a property's get_ and comes in through
// its put_.
HRESULT CopyOut(const std::wstring& value, BSTR* out) { return GiveText(value, out); }
// VARIANT_TRUE is -1, so a plain conversion of a C++ true, which gives 1, would not compare equal
// to it.
HRESULT CopyOut(bool value, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = value ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}
HRESULT CopyOut(short value, short* out) {
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}
void CopyIn(BSTR in, std::wstring& value) { value = TextOf(in); }
// Whatever differs from VARIANT_FALSE counts as true, including a caller's 1.
void CopyIn(VARIANT_BOOL in, bool& value) { value = in != VARIANT_FALSE; }
void CopyIn(short in, short& value) { value = in; }

// A property's get_ and put_ enter like every other method, so that a test can fail or block
// either one by name.
template <typename Value, typename Out>
HRESULT GetProperty(const char* method, const Value& value, Out* out) {
  HRESULT hr = Enter(method);
  if (FAILED(hr)) return hr;
  return CopyOut(value, out);
}
template <typename Value, typename In>
HRESULT PutProperty(const char* method, Value& value, In in) {
  // A requested failure returns before CopyIn, so the stored value stays as it was.
  HRESULT hr = Enter(method);
  if (FAILED(hr)) return hr;
  CopyIn(in, value);
  return S_OK;
}

// Fails on a null pointer and on fields that make no date, such as month 13. The two 32-bit halves
// join into one number, so times can be compared and added to directly.
bool ReadFileTime(const SYSTEMTIME* time, ULONGLONG& units) {
  FILETIME file = {};
  if (!time || !SystemTimeToFileTime(time, &file)) return false;
  units = (static_cast<ULONGLONG>(file.dwHighDateTime) << 32) | file.dwLowDateTime;
  return true;
}

// The reverse of ReadFileTime: the first cast keeps the low 32 bits and the shift brings down the
// high ones. Neither direction converts between time zones, so local time stays local time.
SYSTEMTIME ToSystemTime(ULONGLONG units) {
  FILETIME file = {static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
  SYSTEMTIME time = {};
  FileTimeToSystemTime(&file, &time);
  return time;
}

// Written for the calls file, where a missing time shows as "null" instead of being read through a
// null pointer.
std::string TimeText(const SYSTEMTIME* time) {
  if (!time) return "null";
  char text[40];
  std::snprintf(text, sizeof(text), "%04u-%02u-%02uT%02u:%02u:%02u.%03u", time->wYear, time->wMonth,
                time->wDay, time->wHour, time->wMinute, time->wSecond, time->wMilliseconds);
  return text;
}

// The moment a next run counts from: TAVRIN_LOCAL_TIME when a test sets it, else the clock.
ULONGLONG Now() {
  ULONGLONG units = 0;
  if (ParseBoundary(Environment(L"TAVRIN_LOCAL_TIME"), units)) return units;
  SYSTEMTIME now = {};
  GetLocalTime(&now);
  // The local clock's fields are packed as they stand, without a shift to UTC, so the result is
  // local time like the moment a test sets.
  ReadFileTime(&now, units);
  return units;
}

// IUnknown with the reference count and the server's count of live objects. The maker holds
// the first reference.
template <typename Interface>
class CountedObject : public Interface {
 public:
  // Counting in the constructor and destructor ties the live count to the object's real lifetime,
  // so a reference that is never released shows up in the counts file.
  CountedObject() { ObjectMade(); }
  // Release deletes through this base class, so the destructor must be virtual for the derived
  // class's members to be destroyed too.
  virtual ~CountedObject() { ObjectGone(); }
  CountedObject(const CountedObject&) = delete;
  CountedObject& operator=(const CountedObject&) = delete;

  // Three steps in a fixed order: Answers decides whether the interface exists here, Admit may
  // still refuse it, and only then are the pointer and its reference given out. A refusal
  // therefore leaves the caller with null and the count unchanged. The same pointer serves each
  // accepted id, which works because the interfaces form a single line of inheritance, and it
  // gives the object one stable IUnknown identity.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!Answers(iid)) return E_NOINTERFACE;
    HRESULT hr = Admit(iid);
    if (FAILED(hr)) return hr;
    *out = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    return static_cast<ULONG>(InterlockedIncrement(&references_));
  }
  ULONG STDMETHODCALLTYPE Release() override {
    // The result is kept in a local because the member is gone once the object has deleted itself.
    // Acting on the interlocked result also means that only one thread can see zero.
    LONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 protected:
  // Derived classes add their own ids and then fall back on this, so the chain of overrides lists
  // all that an object answers to.
  virtual bool Answers(REFIID iid) const {
    return iid == IID_IUnknown || iid == __uuidof(Interface);
  }
  // A last word on a QueryInterface that Answers allows.
  virtual HRESULT Admit(REFIID) { return S_OK; }

 private:
  // Starts at 1 for the maker, who must either pass that reference on through Give or call
  // Release.
  volatile LONG references_ = 1;
};

// Adds IDispatch to the ids an object answers, as the scheduler's interfaces derive from it. A
// query for it succeeds, but its four methods are stubs, so late-bound callers get E_NOTIMPL.
template <typename Interface>
class DispatchObject : public CountedObject<Interface> {
 public:
  NOT_IMPLEMENTED(GetTypeInfoCount, UINT*)
  NOT_IMPLEMENTED(GetTypeInfo, UINT, LCID, ITypeInfo**)
  NOT_IMPLEMENTED(GetIDsOfNames, REFIID, LPOLESTR*, UINT, LCID, DISPID*)
  NOT_IMPLEMENTED(Invoke, DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*)

 protected:
  bool Answers(REFIID iid) const override {
    return iid == IID_IDispatch || CountedObject<Interface>::Answers(iid);
  }
};

using Definition = std::shared_ptr<DefinitionData>;

// A thin view of the definition's shared data, as are the other classes that hold a Definition.
// What is put through it is at once visible through the definition that gave it out, and the
// shared pointer keeps the data alive even if the caller releases that definition first.
class RegistrationInfo final : public DispatchObject<IRegistrationInfo> {
 public:
  explicit RegistrationInfo(Definition data) : data_(std::move(data)) {}
  // Makes get_Author and put_Author, which a test can fail by the names
  // "IRegistrationInfo.get_Author" and "IRegistrationInfo.put_Author".
  FIELD_PROPERTY("IRegistrationInfo", Author, BSTR, data_->author)
  NOT_IMPLEMENTED(get_Description, BSTR*)
  NOT_IMPLEMENTED(put_Description, BSTR)
  NOT_IMPLEMENTED(get_Version, BSTR*)
  NOT_IMPLEMENTED(put_Version, BSTR)
  NOT_IMPLEMENTED(get_Date, BSTR*)
  NOT_IMPLEMENTED(put_Date, BSTR)
  NOT_IMPLEMENTED(get_Documentation, BSTR*)
  NOT_IMPLEMENTED(put_Documentation, BSTR)
  NOT_IMPLEMENTED(get_XmlText, BSTR*)
  NOT_IMPLEMENTED(put_XmlText, BSTR)
  NOT_IMPLEMENTED(get_URI, BSTR*)
  NOT_IMPLEMENTED(put_URI, BSTR)
  NOT_IMPLEMENTED(get_SecurityDescriptor, VARIANT*)
  NOT_IMPLEMENTED(put_SecurityDescriptor, VARIANT)
  NOT_IMPLEMENTED(get_Source, BSTR*)
  NOT_IMPLEMENTED(put_Source, BSTR)

 private:
  Definition data_;
};

class IdleSettings final : public DispatchObject<IIdleSettings> {
 public:
  explicit IdleSettings(Definition data) : data_(std::move(data)) {}
  // Any text is accepted here. CheckDefinition looks at it only when the task is registered.
  FIELD_PROPERTY("IIdleSettings", WaitTimeout, BSTR, data_->idleWaitTimeout)
  NOT_IMPLEMENTED(get_IdleDuration, BSTR*)
  NOT_IMPLEMENTED(put_IdleDuration, BSTR)
  NOT_IMPLEMENTED(get_StopOnIdleEnd, VARIANT_BOOL*)
  NOT_IMPLEMENTED(put_StopOnIdleEnd, VARIANT_BOOL)
  NOT_IMPLEMENTED(get_RestartOnIdle, VARIANT_BOOL*)
  NOT_IMPLEMENTED(put_RestartOnIdle, VARIANT_BOOL)

 private:
  Definition data_;
};

class TaskSettings final : public DispatchObject<ITaskSettings> {
 public:
  explicit TaskSettings(Definition data) : data_(std::move(data)) {}
  // These two puts take values without checks. At registration, a non-empty DeleteExpiredTaskAfter
  // must start with "P" and needs at least one trigger with an end boundary.
  FIELD_PROPERTY("ITaskSettings", StartWhenAvailable, VARIANT_BOOL, data_->startWhenAvailable)
  FIELD_PROPERTY("ITaskSettings", DeleteExpiredTaskAfter, BSTR, data_->deleteExpiredTaskAfter)
  HRESULT STDMETHODCALLTYPE get_IdleSettings(IIdleSettings** settings) override {
    ENTER("ITaskSettings.get_IdleSettings");
    // Each call makes a new object over the same data, so a timeout put through one is read back
    // through the next, and nothing has to be put back into the settings.
    return Give(new IdleSettings(data_), settings);
  }
  NOT_IMPLEMENTED(get_AllowDemandStart, VARIANT_BOOL*)
  NOT_IMPLEMENTED(put_AllowDemandStart, VARIANT_BOOL)
  NOT_IMPLEMENTED(get_RestartInterval, BSTR*)
  NOT_IMPLEMENTED(put_RestartInterval, BSTR)
  NOT_IMPLEMENTED(get_RestartCount, INT*)
  NOT_IMPLEMENTED(put_RestartCount, INT)
  NOT_IMPLEMENTED(get_MultipleInstances, TASK_INSTANCES_POLICY*)
  NOT_IMPLEMENTED(put_MultipleInstances, TASK_INSTANCES_POLICY)
  NOT_IMPLEMENTED(get_StopIfGoingOnBatteries, VARIANT_BOOL*)
  NOT_IMPLEMENTED(put_StopIfGoingOnBatteries, VARIANT_BOOL)
  NOT_IMPLEMENTED(get_DisallowStartIfOnBatteries, VARIANT_BOOL*)
  NOT_IMPLEMENTED(put_DisallowStartIfOnBatteries, VARIANT_BOOL)
  NOT_IMPLEMENTED(get_AllowHardTerminate, VARIANT_BOOL*)
  NOT_IMPLEMENTED(put_AllowHardTerminate, VARIANT_BOOL)
  NOT_IMPLEMENTED(get_XmlText, BSTR*)
  NOT_IMPLEMENTED(put_XmlText, BSTR)
  NOT_IMPLEMENTED(get_RunOnlyIfNetworkAvailable, VARIANT_BOOL*)
  NOT_IMPLEMENTED(put_RunOnlyIfNetworkAvailable, VARIANT_BOOL)
  NOT_IMPLEMENTED(get_ExecutionTimeLimit, BSTR*)
  NOT_IMPLEMENTED(put_ExecutionTimeLimit, BSTR)
  NOT_IMPLEMENTED(get_Enabled, VARIANT_BOOL*)
  NOT_IMPLEMENTED(put_Enabled, VARIANT_BOOL)
  NOT_IMPLEMENTED(get_Priority, INT*)
  NOT_IMPLEMENTED(put_Priority, INT)
  NOT_IMPLEMENTED(get_Compatibility, TASK_COMPATIBILITY*)
  NOT_IMPLEMENTED(put_Compatibility, TASK_COMPATIBILITY)
  NOT_IMPLEMENTED(get_Hidden, VARIANT_BOOL*)
  NOT_IMPLEMENTED(put_Hidden, VARIANT_BOOL)
  NOT_IMPLEMENTED(put_IdleSettings, IIdleSettings*)
  NOT_IMPLEMENTED(get_RunOnlyIfIdle, VARIANT_BOOL*)
  NOT_IMPLEMENTED(put_RunOnlyIfIdle, VARIANT_BOOL)
  NOT_IMPLEMENTED(get_WakeToRun, VARIANT_BOOL*)
  NOT_IMPLEMENTED(put_WakeToRun, VARIANT_BOOL)
  NOT_IMPLEMENTED(get_NetworkSettings, INetworkSettings**)
  NOT_IMPLEMENTED(put_NetworkSettings, INetworkSettings*)

 private:
  Definition data_;
};

// The part of ITrigger that every trigger type shares; Typed is the trigger's own interface,
// which a holder of the plain ITrigger must ask for (method name "<Typed>.QueryInterface").
template <typename Typed>
class Trigger : public DispatchObject<Typed> {
 public:
  // Only the pointer typedQuery is kept, not a copy of the text, so it must outlive the trigger.
  // The derived classes pass string literals.
  Trigger(Definition data, std::size_t index, const char* typedQuery)
      : data_(std::move(data)), index_(index), typedQuery_(typedQuery) {}
  HRESULT STDMETHODCALLTYPE get_Type(TASK_TRIGGER_TYPE2* type) override {
    ENTER("ITrigger.get_Type");
    if (!type) return E_POINTER;
    *type = static_cast<TASK_TRIGGER_TYPE2>(Data().type);
    return S_OK;
  }
  // Boundaries are kept as the text given. A malformed one is stored without complaint and refused
  // by CheckDefinition at registration.
  FIELD_PROPERTY("ITrigger", StartBoundary, BSTR, Data().start)
  FIELD_PROPERTY("ITrigger", EndBoundary, BSTR, Data().end)
  NOT_IMPLEMENTED(get_Id, BSTR*)
  NOT_IMPLEMENTED(put_Id, BSTR)
  NOT_IMPLEMENTED(get_Repetition, IRepetitionPattern**)
  NOT_IMPLEMENTED(put_Repetition, IRepetitionPattern*)
  NOT_IMPLEMENTED(get_ExecutionTimeLimit, BSTR*)
  NOT_IMPLEMENTED(put_ExecutionTimeLimit, BSTR)
  NOT_IMPLEMENTED(get_Enabled, VARIANT_BOOL*)
  NOT_IMPLEMENTED(put_Enabled, VARIANT_BOOL)
  NOT_IMPLEMENTED(get_RandomDelay, BSTR*)
  NOT_IMPLEMENTED(put_RandomDelay, BSTR)

 protected:
  // Looks the trigger up by index on each use. A kept pointer or reference would dangle once
  // ITriggerCollection.Create grows the vector and moves its elements. The index stays right
  // because triggers are only appended: Remove and Clear are stubs.
  TriggerData& Data() { return data_->triggers[index_]; }
  // ITrigger can share the object's one pointer because the typed interface derives from it.
  bool Answers(REFIID iid) const override {
    return iid == IID_ITrigger || DispatchObject<Typed>::Answers(iid);
  }
  // Only the query for the typed interface is noted and can be failed. Queries for ITrigger,
  // IDispatch or IUnknown pass without a line in the calls file.
  HRESULT Admit(REFIID iid) override { return iid == __uuidof(Typed) ? Enter(typedQuery_) : S_OK; }

 private:
  Definition data_;
  std::size_t index_;
  const char* typedQuery_;
};

class DailyTrigger final : public Trigger<IDailyTrigger> {
 public:
  DailyTrigger(Definition data, std::size_t index)
      : Trigger(std::move(data), index, "IDailyTrigger.QueryInterface") {}
  // Zero and negative intervals are stored as given. Registration refuses a daily trigger whose
  // interval is below 1.
  FIELD_PROPERTY("IDailyTrigger", DaysInterval, short, Data().daysInterval)
};

// Adds no property to the shared part. It exists to answer ITimeTrigger and to name that query for
// the calls file.
class TimeTrigger final : public Trigger<ITimeTrigger> {
 public:
  TimeTrigger(Definition data, std::size_t index)
      : Trigger(std::move(data), index, "ITimeTrigger.QueryInterface") {}
};

// The index must already be in range. Whatever is not daily becomes a time trigger, which is
// enough because Create admits only these two types. The caller receives the first reference.
ITrigger* MakeTrigger(const Definition& data, std::size_t index) {
  if (data->triggers[index].type == TASK_TRIGGER_DAILY) return new DailyTrigger(data, index);
  return new TimeTrigger(data, index);
}

class TriggerCollection final : public DispatchObject<ITriggerCollection> {
 public:
  explicit TriggerCollection(Definition data) : data_(std::move(data)) {}
  HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override {
    ENTER("ITriggerCollection.get_Count");
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(data_->triggers.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Item(LONG index, ITrigger** trigger) override {
    ENTER("ITriggerCollection.get_Item");
    // Callers count from 1 and the vector from 0: with two triggers, 1 and 2 map to elements 0 and
    // 1, and 3 is refused. The test below 1 matters for 0, which would pass the size test and then
    // turn into a huge index.
    if (index < 1 || static_cast<std::size_t>(index) > data_->triggers.size()) return E_INVALIDARG;
    return Give(MakeTrigger(data_, static_cast<std::size_t>(index - 1)), trigger);
  }
  HRESULT STDMETHODCALLTYPE Create(TASK_TRIGGER_TYPE2 type, ITrigger** trigger) override {
    ENTER("ITriggerCollection.Create");
    // Refused before anything is appended, so an unsupported type leaves the definition unchanged.
    if (type != TASK_TRIGGER_DAILY && type != TASK_TRIGGER_TIME) return E_NOTIMPL;
    TriggerData made;
    made.type = type;
    // A new daily trigger runs every day until told otherwise.
    if (type == TASK_TRIGGER_DAILY) made.daysInterval = 1;
    data_->triggers.push_back(made);
    // The index is taken after the append, so the first trigger gets 0, and get_Item(1) later
    // opens the same data. The caller fills in the boundaries through the returned object.
    return Give(MakeTrigger(data_, data_->triggers.size() - 1), trigger);
  }
  NOT_IMPLEMENTED(get__NewEnum, IUnknown**)
  NOT_IMPLEMENTED(Remove, VARIANT)
  NOT_IMPLEMENTED(Clear)

 private:
  Definition data_;
};

// Built like a trigger: it refers to its action by position in the shared data. An exec action is
// the one kind that the collection creates, so its type is a constant.
class ExecAction final : public DispatchObject<IExecAction> {
 public:
  ExecAction(Definition data, std::size_t index) : data_(std::move(data)), index_(index) {}
  HRESULT STDMETHODCALLTYPE get_Type(TASK_ACTION_TYPE* type) override {
    ENTER("IAction.get_Type");
    if (!type) return E_POINTER;
    *type = TASK_ACTION_EXEC;
    return S_OK;
  }
  FIELD_PROPERTY("IExecAction", Path, BSTR, Data().path)
  FIELD_PROPERTY("IExecAction", Arguments, BSTR, Data().arguments)
  NOT_IMPLEMENTED(get_Id, BSTR*)
  NOT_IMPLEMENTED(put_Id, BSTR)
  NOT_IMPLEMENTED(get_WorkingDirectory, BSTR*)
  NOT_IMPLEMENTED(put_WorkingDirectory, BSTR)

 protected:
  bool Answers(REFIID iid) const override {
    return iid == IID_IAction || DispatchObject<IExecAction>::Answers(iid);
  }
  // A holder of the plain IAction has to ask for IExecAction to reach the path and arguments. That
  // step is entered by name, so a test can make it fail by itself.
  HRESULT Admit(REFIID iid) override {
    return iid == IID_IExecAction ? Enter("IExecAction.QueryInterface") : S_OK;
  }

 private:
  // Looked up anew on each use, because a later Create may move the vector's elements.
  ActionData& Data() { return data_->actions[index_]; }
  Definition data_;
  std::size_t index_;
};

class ActionCollection final : public DispatchObject<IActionCollection> {
 public:
  explicit ActionCollection(Definition data) : data_(std::move(data)) {}
  HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override {
    ENTER("IActionCollection.get_Count");
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(data_->actions.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Item(LONG index, IAction** action) override {
    ENTER("IActionCollection.get_Item");
    // The same counting from 1 as for triggers: with a single action, only index 1 is accepted.
    if (index < 1 || static_cast<std::size_t>(index) > data_->actions.size()) return E_INVALIDARG;
    return Give(new ExecAction(data_, static_cast<std::size_t>(index - 1)), action);
  }
  HRESULT STDMETHODCALLTYPE Create(TASK_ACTION_TYPE type, IAction** action) override {
    ENTER("IActionCollection.Create");
    if (type != TASK_ACTION_EXEC) return E_NOTIMPL;
    // The new action has an empty path, and CheckDefinition refuses the definition until the
    // caller puts one.
    data_->actions.push_back(ActionData());
    return Give(new ExecAction(data_, data_->actions.size() - 1), action);
  }
  NOT_IMPLEMENTED(get__NewEnum, IUnknown**)
  NOT_IMPLEMENTED(get_XmlText, BSTR*)
  NOT_IMPLEMENTED(put_XmlText, BSTR)
  NOT_IMPLEMENTED(Remove, VARIANT)
  NOT_IMPLEMENTED(Clear)
  NOT_IMPLEMENTED(get_Context, BSTR*)
  NOT_IMPLEMENTED(put_Context, BSTR)

 private:
  Definition data_;
};

// The root of the tree that a caller edits. Its getters hand out separate objects that share one
// DefinitionData, so edits need no put_ on the definition, and those puts are stubs. Nothing here
// touches the store: the data reaches it only through ITaskFolder.RegisterTaskDefinition.
class TaskDefinition final : public DispatchObject<ITaskDefinition> {
 public:
  explicit TaskDefinition(Definition data) : data_(std::move(data)) {}
  // Read by the folder at registration, after a query for kServerDefinitionIid has shown that the
  // object is of this class.
  const DefinitionData& Data() const { return *data_; }

  HRESULT STDMETHODCALLTYPE get_RegistrationInfo(IRegistrationInfo** info) override {
    ENTER("ITaskDefinition.get_RegistrationInfo");
    return Give(new RegistrationInfo(data_), info);
  }
  HRESULT STDMETHODCALLTYPE get_Triggers(ITriggerCollection** triggers) override {
    ENTER("ITaskDefinition.get_Triggers");
    return Give(new TriggerCollection(data_), triggers);
  }
  HRESULT STDMETHODCALLTYPE get_Settings(ITaskSettings** settings) override {
    ENTER("ITaskDefinition.get_Settings");
    return Give(new TaskSettings(data_), settings);
  }
  HRESULT STDMETHODCALLTYPE get_Actions(IActionCollection** actions) override {
    ENTER("ITaskDefinition.get_Actions");
    return Give(new ActionCollection(data_), actions);
  }
  NOT_IMPLEMENTED(put_RegistrationInfo, IRegistrationInfo*)
  NOT_IMPLEMENTED(put_Triggers, ITriggerCollection*)
  NOT_IMPLEMENTED(put_Settings, ITaskSettings*)
  NOT_IMPLEMENTED(get_Data, BSTR*)
  NOT_IMPLEMENTED(put_Data, BSTR)
  NOT_IMPLEMENTED(get_Principal, IPrincipal**)
  NOT_IMPLEMENTED(put_Principal, IPrincipal*)
  NOT_IMPLEMENTED(put_Actions, IActionCollection*)
  NOT_IMPLEMENTED(get_XmlText, BSTR*)
  NOT_IMPLEMENTED(put_XmlText, BSTR)

 protected:
  // Answering the private id is what marks a definition as this server's own. The folder relies on
  // it before it casts down to TaskDefinition, so no other class may answer that id.
  bool Answers(REFIID iid) const override {
    return iid == kServerDefinitionIid || DispatchObject<ITaskDefinition>::Answers(iid);
  }

 private:
  Definition data_;
};

// Holds its own copy of the task as it was loaded or registered. Later changes to the store, even
// deletion, don't alter an object already given out.
class RegisteredTask final : public DispatchObject<IRegisteredTask> {
 public:
  RegisteredTask(std::wstring name, DefinitionData data)
      : name_(std::move(name)), data_(std::move(data)) {}
  HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override {
    ENTER("IRegisteredTask.get_Name");
    return GiveText(name_, name);
  }
  HRESULT STDMETHODCALLTYPE get_Path(BSTR* path) override {
    ENTER("IRegisteredTask.get_Path");
    // Tasks live in the root folder only, so the path is the name behind one backslash: "Backup"
    // gives "\Backup".
    return GiveText(L"\\" + name_, path);
  }
  HRESULT STDMETHODCALLTYPE get_Definition(ITaskDefinition** definition) override {
    ENTER("IRegisteredTask.get_Definition");
    // The definition gets a fresh copy of the data. A caller can edit it freely, and neither this
    // object nor the stored task changes until the definition is registered again.
    return Give(new TaskDefinition(std::make_shared<DefinitionData>(data_)), definition);
  }
  HRESULT STDMETHODCALLTYPE get_NextRunTime(DATE* date) override {
    ENTER("IRegisteredTask.get_NextRunTime");
    if (!date) return E_POINTER;
    *date = 0;
    const ULONGLONG now = Now();
    // Asks for one run within 400 days of now. When there is none, the date stays 0 and the call
    // still succeeds, so callers tell "no next run" by the value and not by the HRESULT.
    std::vector<ULONGLONG> runs = RunTimes(data_, now, now + kNextRunHorizon, 1);
    if (runs.empty()) return S_OK;
    SYSTEMTIME next = ToSystemTime(runs.front());
    return SystemTimeToVariantTime(&next, date) ? S_OK : E_FAIL;
  }
  // A count of 0 asks for every run in the period; S_FALSE says that the count cut some off.
  HRESULT STDMETHODCALLTYPE GetRunTimes(const LPSYSTEMTIME start, const LPSYSTEMTIME end,
                                        DWORD* count, LPSYSTEMTIME* times) override {
    ENTER("IRegisteredTask.GetRunTimes");
    if (!count || !times) return E_POINTER;
    // Noted before the period is checked and before *count is overwritten, so the calls file shows
    // what the caller passed even when the call is then refused.
    NoteArguments("start=" + TimeText(start) + " end=" + TimeText(end) +
                  " count=" + std::to_string(*count));
    *times = nullptr;
    ULONGLONG from = 0, to = 0;
    // A missing or impossible time and a period that runs backwards are refused. A period whose
    // start equals its end is allowed.
    if (!ReadFileTime(start, from) || !ReadFileTime(end, to) || to < from) return E_INVALIDARG;
    const std::size_t limit = *count;
    // Fetches all runs in the period and cuts afterwards, since stopping at the limit would hide
    // whether more followed. With five runs, a count of 3 gives three and S_FALSE, while a count
    // of 5 or 0 gives all five and S_OK.
    std::vector<ULONGLONG> runs = RunTimes(data_, from, to, /*limit=*/0);
    const bool cut = limit != 0 && runs.size() > limit;
    if (cut) runs.resize(limit);
    *count = 0;
    // With no runs the caller gets a count of 0, a null array and S_OK, so there is nothing to
    // free.
    if (runs.empty()) return S_OK;
    // The array must come from the COM task allocator because the caller frees it with
    // CoTaskMemFree. The outputs are set only once it is filled, so a failed allocation leaves a
    // count of 0 and a null pointer.
    auto* out = static_cast<SYSTEMTIME*>(CoTaskMemAlloc(runs.size() * sizeof(SYSTEMTIME)));
    if (!out) return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < runs.size(); ++i) out[i] = ToSystemTime(runs[i]);
    *times = out;
    *count = static_cast<DWORD>(runs.size());
    return cut ? S_FALSE : S_OK;
  }
  NOT_IMPLEMENTED(get_State, TASK_STATE*)
  NOT_IMPLEMENTED(get_Enabled, VARIANT_BOOL*)
  NOT_IMPLEMENTED(put_Enabled, VARIANT_BOOL)
  NOT_IMPLEMENTED(Run, VARIANT, IRunningTask**)
  NOT_IMPLEMENTED(RunEx, VARIANT, LONG, LONG, BSTR, IRunningTask**)
  NOT_IMPLEMENTED(GetInstances, LONG, IRunningTaskCollection**)
  NOT_IMPLEMENTED(get_LastRunTime, DATE*)
  NOT_IMPLEMENTED(get_LastTaskResult, LONG*)
  NOT_IMPLEMENTED(get_NumberOfMissedRuns, LONG*)
  NOT_IMPLEMENTED(get_Xml, BSTR*)
  NOT_IMPLEMENTED(GetSecurityDescriptor, LONG, BSTR*)
  NOT_IMPLEMENTED(SetSecurityDescriptor, BSTR, LONG)
  NOT_IMPLEMENTED(Stop, LONG)

 private:
  std::wstring name_;
  DefinitionData data_;
};

// Pairs a task's data with its name, which a RegisteredTask needs as a separate argument.
struct NamedTask {
  std::wstring name;
  DefinitionData data;
};

// A snapshot taken by ITaskFolder.GetTasks. Tasks registered or deleted afterwards don't change
// the count or shift positions, so a caller may delete tasks while walking through it.
class RegisteredTaskCollection final : public DispatchObject<IRegisteredTaskCollection> {
 public:
  explicit RegisteredTaskCollection(std::vector<NamedTask> tasks) : tasks_(std::move(tasks)) {}
  HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override {
    ENTER("IRegisteredTaskCollection.get_Count");
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(tasks_.size());
    return S_OK;
  }
  // By position only, counted from 1.
  HRESULT STDMETHODCALLTYPE get_Item(VARIANT index, IRegisteredTask** task) override {
    ENTER("IRegisteredTaskCollection.get_Item");
    // The type must be exactly VT_I4, and no conversion is tried: a name in a BSTR, or even a
    // VT_I2 number, is a type mismatch.
    if (index.vt != VT_I4) return DISP_E_TYPEMISMATCH;
    if (index.lVal < 1 || static_cast<std::size_t>(index.lVal) > tasks_.size()) return E_INVALIDARG;
    const NamedTask& found = tasks_[static_cast<std::size_t>(index.lVal - 1)];
    return Give(new RegisteredTask(found.name, found.data), task);
  }
  NOT_IMPLEMENTED(get__NewEnum, IUnknown**)

 private:
  std::vector<NamedTask> tasks_;
};

// What the service refuses to register.
HRESULT CheckDefinition(const DefinitionData& data) {
  // A definition fresh from NewTask can be edited into any state, so completeness is judged here,
  // at registration. Triggers may be missing altogether, but at least one action is required, and
  // each needs a path.
  if (data.actions.empty()) return kMissingNode;
  for (const ActionData& action : data.actions) {
    if (action.path.empty()) return kMissingNode;
  }
  bool anyEnd = false;
  for (const TriggerData& trigger : data.triggers) {
    // Receives the parsed time only because ParseBoundary needs somewhere to put it. What counts
    // here is whether the text parses.
    ULONGLONG units = 0;
    if (trigger.start.empty()) return kMissingNode;
    if (!ParseBoundary(trigger.start, units)) return kInvalidValue;
    if (!trigger.end.empty() && !ParseBoundary(trigger.end, units)) return kInvalidValue;
    // The interval is checked for daily triggers only, as it has no meaning for a time trigger.
    if (trigger.type == TASK_TRIGGER_DAILY && trigger.daysInterval < 1) return kInvalidValue;
    // One trigger with an end boundary is enough for the expiry rule below.
    anyEnd = anyEnd || !trigger.end.empty();
  }
  // Both settings are optional, and only the first letter is examined: "PT1H" passes and "1H" is
  // refused.
  for (const std::wstring* duration : {&data.deleteExpiredTaskAfter, &data.idleWaitTimeout}) {
    if (!duration->empty() && (*duration)[0] != L'P') return kInvalidValue;
  }
  // A task deleted when it expires must be able to expire.
  if (!data.deleteExpiredTaskAfter.empty() && !anyEnd) return kMissingNode;
  return S_OK;
}

// Stands for the root folder and keeps no state: each call goes to the task store, so folders
// obtained separately see the same tasks.
class TaskFolder final : public DispatchObject<ITaskFolder> {
 public:
  HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override {
    ENTER("ITaskFolder.get_Name");
    return GiveText(L"\\", name);
  }
  HRESULT STDMETHODCALLTYPE get_Path(BSTR* path) override {
    ENTER("ITaskFolder.get_Path");
    return GiveText(L"\\", path);
  }
  HRESULT STDMETHODCALLTYPE GetTask(BSTR path, IRegisteredTask** task) override {
    ENTER("ITaskFolder.GetTask");
    if (!task) return E_POINTER;
    *task = nullptr;
    const std::wstring name = TextOf(path);
    DefinitionData data;
    // An empty name and a task that can't be loaded give the same answer, 0x80070002, the HRESULT
    // form of ERROR_FILE_NOT_FOUND.
    if (name.empty() || !LoadTask(name, data)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    return Give(new RegisteredTask(name, data), task);
  }
  HRESULT STDMETHODCALLTYPE GetTasks(LONG flags, IRegisteredTaskCollection** tasks) override {
    ENTER("ITaskFolder.GetTasks");
    // The flags are recorded so that a test can check them, but they don't change which tasks are
    // returned.
    NoteArguments("flags=" + std::to_string(flags));
    if (!tasks) return E_POINTER;
    std::vector<NamedTask> found;
    for (const std::wstring& name : ListTasks()) {
      NamedTask task{name, DefinitionData()};
      // A name that was listed but can't be loaded, for instance because the task was deleted in
      // between, is left out instead of failing the whole call.
      if (LoadTask(name, task.data)) found.push_back(task);
    }
    return Give(new RegisteredTaskCollection(std::move(found)), tasks);
  }
  HRESULT STDMETHODCALLTYPE DeleteTask(BSTR name, LONG flags) override {
    ENTER("ITaskFolder.DeleteTask");
    const std::wstring task = TextOf(name);
    // Noted before the deletion, so the calls file also shows attempts on tasks that don't exist.
    NoteArguments("name=" + ToUtf8(task) + " flags=" + std::to_string(flags));
    if (task.empty() || !DeleteStoredTask(task)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RegisterTaskDefinition(BSTR path, ITaskDefinition* definition,
                                                   LONG flags, VARIANT user, VARIANT password,
                                                   TASK_LOGON_TYPE logon, VARIANT sddl,
                                                   IRegisteredTask** task) override {
    ENTER("ITaskFolder.RegisterTaskDefinition");
    // The result pointer is optional here: a caller that passes null still gets its task
    // registered.
    if (task) *task = nullptr;
    const std::wstring name = TextOf(path);
    if (name.empty() || logon < TASK_LOGON_NONE ||
        logon > TASK_LOGON_INTERACTIVE_TOKEN_OR_PASSWORD) {
      return E_INVALIDARG;
    }
    if (!definition) return E_POINTER;
    ITaskDefinition* known = nullptr;
    // Only a definition made by this server answers the private id, and that makes the downcast
    // below valid. Another implementation of ITaskDefinition is refused as an invalid argument.
    if (FAILED(
            definition->QueryInterface(kServerDefinitionIid, reinterpret_cast<void**>(&known)))) {
      return E_INVALIDARG;
    }
    // Copied while the reference from the query is still held. From here on the work is done on
    // the copy, so what is checked is also what is saved and returned.
    DefinitionData data = static_cast<TaskDefinition*>(known)->Data();
    known->Release();
    HRESULT hr = CheckDefinition(data);
    if (FAILED(hr)) return hr;
    const bool exists = TaskExists(name);
    // The flags decide together with the store: TASK_CREATE (2) on an existing name fails with
    // "already exists", TASK_UPDATE (4) on a new name fails with "file not found", and
    // TASK_CREATE_OR_UPDATE (6) passes both tests.
    if (exists && !(flags & TASK_UPDATE)) return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
    if (!exists && !(flags & TASK_CREATE)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    // What the caller registered with is saved beside the definition in descriptive form. The
    // server acts on the flags only and doesn't log anyone on.
    RegistrationData registration;
    registration.flags = flags;
    registration.logonType = logon;
    registration.user = DescribeVariant(user);
    registration.password = DescribeVariant(password);
    registration.securityDescriptor = DescribeVariant(sddl);
    // The one step that changes the store. Each refusal above returns before it, so a rejected
    // registration leaves an existing task as it was.
    if (!SaveTask(name, data, registration)) return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    return task ? Give(new RegisteredTask(name, data), task) : S_OK;
  }
  NOT_IMPLEMENTED(GetFolder, BSTR, ITaskFolder**)
  NOT_IMPLEMENTED(GetFolders, LONG, ITaskFolderCollection**)
  NOT_IMPLEMENTED(CreateFolder, BSTR, VARIANT, ITaskFolder**)
  NOT_IMPLEMENTED(DeleteFolder, BSTR, LONG)
  NOT_IMPLEMENTED(RegisterTask, BSTR, BSTR, LONG, VARIANT, VARIANT, TASK_LOGON_TYPE, VARIANT,
                  IRegisteredTask**)
  NOT_IMPLEMENTED(GetSecurityDescriptor, LONG, BSTR*)
  NOT_IMPLEMENTED(SetSecurityDescriptor, BSTR, LONG)
};

// The object that a client creates first. Connect must succeed before GetFolder or NewTask give
// anything out, and until then both answer ERROR_ONLY_IF_CONNECTED.
class TaskService final : public DispatchObject<ITaskService> {
 public:
  HRESULT STDMETHODCALLTYPE Connect(VARIANT server, VARIANT user, VARIANT domain,
                                    VARIANT password) override {
    ENTER("ITaskService.Connect");
    NoteArguments("server=" + DescribeVariant(server) + " user=" + DescribeVariant(user) +
                  " domain=" + DescribeVariant(domain) + " password=" + DescribeVariant(password));
    const std::wstring store = Environment(L"TAVRIN_TASKSERVER_STORE");
    // Without a store folder there is nowhere to keep tasks, so the service stays unconnected.
    if (store.empty()) return E_UNEXPECTED;
    // The result is ignored because the folder usually exists after the first connection. Only the
    // last part of the path is created, so its parent must exist.
    CreateDirectoryW(store.c_str(), nullptr);
    connected_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Connected(VARIANT_BOOL* connected) override {
    // Works before Connect too and then gives VARIANT_FALSE.
    return GetProperty("ITaskService.get_Connected", connected_, connected);
  }
  HRESULT STDMETHODCALLTYPE GetFolder(BSTR path, ITaskFolder** folder) override {
    ENTER("ITaskService.GetFolder");
    if (!folder) return E_POINTER;
    *folder = nullptr;
    if (!connected_) return HRESULT_FROM_WIN32(ERROR_ONLY_IF_CONNECTED);
    // The root is the only folder, and it must be spelled as a single backslash. An empty or null
    // path is not taken for it.
    if (TextOf(path) != L"\\") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    return Give(new TaskFolder(), folder);
  }
  HRESULT STDMETHODCALLTYPE NewTask(DWORD flags, ITaskDefinition** definition) override {
    ENTER("ITaskService.NewTask");
    NoteArguments("flags=" + std::to_string(flags));
    if (!definition) return E_POINTER;
    *definition = nullptr;
    if (!connected_) return HRESULT_FROM_WIN32(ERROR_ONLY_IF_CONNECTED);
    // The scheduler's interface reserves this parameter, so a value other than 0 is a caller's
    // mistake.
    if (flags != 0) return E_INVALIDARG;
    // Starts from an empty definition that belongs to the caller alone. It isn't in the store
    // until it is registered.
    return Give(new TaskDefinition(std::make_shared<DefinitionData>()), definition);
  }
  NOT_IMPLEMENTED(GetRunningTasks, LONG, IRunningTaskCollection**)
  NOT_IMPLEMENTED(get_TargetServer, BSTR*)
  NOT_IMPLEMENTED(get_ConnectedUser, BSTR*)
  NOT_IMPLEMENTED(get_ConnectedDomain, BSTR*)
  NOT_IMPLEMENTED(get_HighestVersion, DWORD*)

 private:
  bool connected_ = false;
};

// Built on CountedObject directly because IClassFactory doesn't derive from IDispatch. While a
// client holds the factory, it counts as a live object and keeps the server loaded.
class ClassFactory final : public CountedObject<IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Entered only after *out is cleared, so a failure that a test asks for still leaves the
    // caller with null.
    ENTER("IClassFactory.CreateInstance");
    if (outer) return CLASS_E_NOAGGREGATION;
    TaskService* service = new TaskService();
    // On success the service has two references, the maker's and the caller's, and the Release
    // below drops the maker's. When the query fails, that same Release destroys the service, so
    // neither path leaks it.
    HRESULT hr = service->QueryInterface(iid, out);
    service->Release();
    return hr;
  }
  // Lets a client keep the server loaded while it holds no objects. Each lock must be matched by
  // one unlock, or DllCanUnloadNow goes on answering S_FALSE.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock)
      InterlockedIncrement(&serverLocks);
    else
      InterlockedDecrement(&serverLocks);
    return S_OK;
  }
};

}  // namespace

}  // namespace taskserver

extern "C" {

// The entry through which COM reaches the server. It makes a new factory for each request and
// settles references as CreateInstance does: the query takes the caller's, then the maker's is
// released, which destroys the factory if the interface was refused.
HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (clsid != CLSID_TaskScheduler) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new taskserver::ClassFactory();
  HRESULT hr = factory->QueryInterface(iid, out);
  factory->Release();
  return hr;
}

HRESULT WINAPI DllCanUnloadNow() {
  // COM may unload the server only when both counts are zero. Unloading earlier would leave
  // clients with pointers into code that is gone.
  return taskserver::LiveObjects() == 0 && taskserver::serverLocks == 0 ? S_OK : S_FALSE;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  // What is left alive when the process ends (or COM lets go of the server) is a leak.
  if (reason == DLL_PROCESS_DETACH) taskserver::WriteCounts();
  return TRUE;
}

}  // extern "C"

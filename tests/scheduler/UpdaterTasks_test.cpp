// The orchestration behind TavrinGetLEIDList, one row per branch: what it logs, what reaches
// the scheduler, and what it records in the preference file.
#include "scheduler/UpdaterTasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "scheduler/ScheduledChecksTestSupport.h"
#include "tavrin/tavrin.h"

namespace {

using checkstest::LogEntry;

// The expected lines hold the label and the whole message and are compared for equality, so
// spelling and spacing count down to the two blanks before "<<" in some of the returning lines.
const LogEntry kEntry{"INFO", "Tavrin : Stepped into << TavrinGetLEIDList >> call."};
// Also expected when the enablement decision throws, so this line alone does not prove that the
// decision succeeded; the status tells the two apart.
const LogEntry kEnabled{"DEBUG", "Tavrin : Updater is enabled."};
const LogEntry kDisabled{"DEBUG", "Tavrin : Updater is disabled."};
// Ends the log of a run whose first presence query fails. No closing line follows it, yet the call
// still returns true and leaves the status at TAVRIN_STATUS_OK.
const LogEntry kQuitting{"INFO", "Tavrin : Error in detecting the task. Quitting.."};
const LogEntry kNotPresent{
    "INFO", "Tavrin : Updater task is not present. Creating new task for daily scheduled checks"};
const LogEntry kAddEntry{"INFO", "Tavrin : Stepped into << AddUpdaterSchedulerTask >> call."};
// Carries the same "INFO" label as most lines here but passes a log of threshold 1, so the label
// does not tell the level. The level has its own test below.
const LogEntry kUserDeleted{
    "INFO",
    "Tavrin : Warning - The novra updater scheduled task has been manually deleted by the user. "
    "Not adding it again."};
const LogEntry kAdding{"INFO", "Tavrin : Adding scheduled task for qzupdater."};
const LogEntry kAddReturn{
    "INFO", "Tavrin : Successfully returning from  << AddUpdaterSchedulerTask >> call."};
// Comes after the task has been registered. With a LastDateCheck already in the file the stamp is
// not written, the add counts as failed and neither flag is recorded, although RegisterTask was
// called.
const LogEntry kNoStamp{
    "INFO", "Tavrin : Unable to write current date stamp in NovraUpdaterPrefs.dat file."};
// Says that the add call returned true, not that a task was registered: it also follows the
// user-deleted warning, where nothing reaches the scheduler's adding calls.
const LogEntry kAdded{"DEBUG", "Tavrin : Successfully added new task for daily scheduled checks"};
// The common end of three different failures: an hour that cannot be read, a registration that
// fails, and a date stamp that is not written. Only the lines before it and the recorded calls
// tell which one happened.
const LogEntry kNotAdded{"DEBUG", "Tavrin : Failed to add new task for daily scheduled checks"};
const LogEntry kPresent{"DEBUG", "Tavrin : Updater task is present."};
const LogEntry kMissed{"INFO", "Tavrin : Automatic updater scheduled check was missed."};
// Needs a fallback query that succeeded and found nothing. When that query fails, the run ends
// after the missed line, exactly as when the fallback is present, and adds nothing.
const LogEntry kNoFallback{"INFO", "Tavrin : Fallback task is not present"};
// Appears only when the daily task's run times could be read and none falls due soon. A failed
// period query stops one line earlier, just like a daily run that is due, so doubt never leads to
// a second task.
const LogEntry kNoOther{
    "INFO",
    "Tavrin : No other task scheduled. Adding fall back task to run updater after 30 minutes"};
const LogEntry kOneEntry{"INFO",
                         "Tavrin : Stepped into << AddOneTimeUpdaterSchedulerTask >> call."};
const LogEntry kOneAdding{"INFO", "Tavrin : Adding one time scheduled task for qzupdater."};
const LogEntry kOneReturn{
    "INFO", "Tavrin : Successfully returning from  << AddOneTimeUpdaterSchedulerTask >> call."};
const LogEntry kFallbackAdded{
    "INFO", "Tavrin : Successfully added fall back task to run updater after 30 minutes"};
const LogEntry kFallbackNotAdded{
    "INFO", "Tavrin : Failed to add fall back task to run updater after 30 minutes"};
// Closes the disabled path and the failed adds as well as the successful runs, so it is no sign of
// success. Only the failed first presence query leaves it out.
const LogEntry kClosing{"INFO",
                        "Tavrin : Successfully returning from << TavrinGetLEIDList >> call."};

// Builds the line for a failed one-time add, whose number depends on the step that failed: the
// rows expect 51 when RegisterTask fails and 58 when SaveWorkItem fails.
LogEntry OneTimeFailed(int code) {
  return {"INFO", "Tavrin : Failed to add one time scheduled task for qzupdater. = " +
                      std::to_string(code)};
}

// The full log of a run that ends with the fallback added. The rows that share it differ in the
// clock and the scheduler interface, so what sets them apart is the trigger in their added calls.
const std::vector<LogEntry> kMissedNothingDue = {kEntry,      kEnabled,       kPresent,  kMissed,
                                                 kNoFallback, kNoOther,       kOneEntry, kOneAdding,
                                                 kOneReturn,  kFallbackAdded, kClosing};

// A check a month back, missed on every day of these rows, and one made today at 09:00.
const char kMissedCheck[] = "<LastDateCheck>2024-02-01T09:00:00</LastDateCheck>\n";
// The rows that use it play at 10:10 on the same day, so the check counts as made and the run ends
// at the line that the task is present.
const char kTodaysCheck[] = "<LastDateCheck>2024-03-08T09:00:00</LastDateCheck>\n";

// One run of EnsureUpdaterTasks: the state before it, then what must be seen after it. Designated
// initializers must follow the order of declaration, so moving a field breaks the rows that name
// it, and a new field needs a default that suits every row not naming it.
struct Row {
  const char* name;
  // True plays the Task Scheduler 2.0 calls such as CreateDailyTrigger and RegisterTask, false the
  // 1.0 calls such as NewWorkItem and SetTrigger. The expected calls in added must match the
  // choice.
  bool vista;
  // Local time, as year-month-dayThour:minute:second. It is also the value expected in
  // LastDateCheck when a row's add path writes the stamp.
  const char* now;
  std::string prefs;
  bool suppressed = false;
  // Whether the task is there when the call looks for it. This is separate from
  // dailyPresentAtStart, so a task that exists throughout needs both set, and one deleted in
  // between needs only the latter.
  bool dailyPresent = false;
  bool fallbackPresent = false;
  bool dailyDue = false;  // the daily task runs within the next 30 minutes
  // Zero lets the user be named. Any other value fails that query, and RunRow then also expects
  // that the scheduler was not called at all.
  uint32_t userQuery = 0;
  // A scheduler call that fails after succeeding the given number of times.
  std::vector<std::pair<std::string, int>> failing;
  // The complete filtered log in order, not a selection: one line more or less fails the row.
  std::vector<LogEntry> log;
  // The calls that define an added task, in order.
  std::vector<std::string> added;
  // LastDateCheck, IsScheduledTaskAdded and IsScheduledTaskNeeded in the file afterwards.
  std::vector<std::string> stored;
  // Stays OK even where a query or an add fails. In the table only the disabled updater and the
  // throwing decision give another status.
  uint32_t status = TAVRIN_STATUS_OK;
  bool decisionThrows = false;  // the enablement decision fails inside, leaving the flag at 1
  // The scheduler's own later reading of the clock, when it differs from now.
  const char* workerNow = nullptr;
  bool dailyPresentAtStart = false;  // the daily task was there when the preferences were made
};

// Turns a row's time text into the boost type that the fake machine's clock returns. The date
// parts are narrowed explicitly because the parsed moment's fields are wider than the date
// constructor's.
boost::posix_time::ptime At(const char* text) {
  const platform::LocalDateTime m = checkstest::Moment(text);
  return boost::posix_time::ptime(boost::gregorian::date(static_cast<unsigned short>(m.year),
                                                         static_cast<unsigned short>(m.month),
                                                         static_cast<unsigned short>(m.day)),
                                  boost::posix_time::hours(m.hour) +
                                      boost::posix_time::minutes(m.minute) +
                                      boost::posix_time::seconds(m.second));
}

// Keeps the steps of one table run in a single place, so that each row, and the test of a task
// deleted while the host runs, is set up and judged in the same way.
class UpdaterTasksTest : public checkstest::ScheduledChecksTest {
 protected:
  // Builds the full path under the fake machine's common files folder. The expected scheduler
  // calls contain this path literally, so it must match what the code under test composes.
  std::string Program(const char* name) const {
    return machine.CommonFiles() + "\\Novra\\HASK\\Qirel\\TBX\\" + name;
  }

  // Plays one row from a fresh world and checks the return value, status, log, scheduler calls and
  // stored preferences. The checks are EXPECTs, so one row can report several differences and the
  // rows after it still run.
  void RunRow(const Row& row) {
    SCOPED_TRACE(row.name);
    // Replaces what the previous row left in the file. It has to come before world.Prefs(),
    // because the preferences are made from this state.
    WritePrefs(row.prefs);
    // The log is begun once for the whole table and keeps growing, so the row remembers where its
    // own lines start.
    const std::size_t logBefore = Logged().size();
    SetClock(row.now);
    checkstest::FakeWorld world(row.vista);
    world.facts.suppressed = row.suppressed;
    // The error makes the decision fail rather than answer. The row expects the updater to count
    // as enabled and the status to be TAVRIN_STATUS_EXCEPTION.
    if (row.decisionThrows) world.facts.suppressedError = "admin preferences unreadable";
    if (row.dailyPresent) world.AddTask("NovraKROUpdater-1.0", row.vista);
    // Making the preferences reconciles the flags with the tasks found at the start. A row whose
    // file says the task was added therefore puts it here, so that the flags reach the call as
    // written.
    if (row.dailyPresentAtStart) world.AddTaskAtStart("NovraKROUpdater-1.0", row.vista);
    if (row.fallbackPresent) world.AddTask("NovraKROUpdater-1.0 Fallback", row.vista);
    if (row.dailyDue) {
      // One run falls within the period asked about, which is enough to make the fallback
      // unnecessary.
      world.tasks->runTimes = 1;
      platform::LocalDateTime due = checkstest::Moment(row.now);
      // Nothing carries into the hour: 10:10 becomes 10:30, but a row at 10:45 would get minute
      // 65.
      due.minute += 20;  // every due row is played before hh:40
      // The braced assignment below does not accept a narrowing conversion, so each field is cast
      // explicitly.
      auto field = [](int32_t value) { return static_cast<uint16_t>(value); };
      world.tasks->nextRunTime = {field(due.year), field(due.month), field(due.day),
                                  field(due.hour), field(due.minute)};
    }
    if (row.workerNow) {
      // Only this world's clock moves; the one set by SetClock stays at row.now. The value is
      // captured by copy because the lambda is called after this block has ended.
      const boost::posix_time::ptime workerNow = At(row.workerNow);
      world.machine.localNow = [workerNow] { return workerNow; };
    }
    world.tasks->firstUserQuery = row.userQuery;
    // A count of 0 fails the first call. With {"ListTasks", 1} the query for the daily task passes
    // and the one for the fallback fails, which is how a row reaches the later failure.
    for (const auto& [call, passes] : row.failing) {
      world.tasks->failures[call] = scheduler::kFail;
      world.tasks->passesBeforeFailure[call] = passes;
    }
    world.Prefs();  // made before the call, as the session start makes it

    uint32_t status = 0;
    // True is expected for every row, failures included: the outcome is read from the status, the
    // log and the recorded calls, not from the return value.
    EXPECT_TRUE(EnsureUpdaterTasks(world, &status));
    EXPECT_EQ(status, row.status);

    // The orchestration's own lines; the enablement decision's and the workers' have tests
    // of their own.
    std::vector<LogEntry> log;
    std::vector<LogEntry> all = Logged();
    for (std::size_t i = logBefore; i < all.size(); ++i) {
      // A match at position 0 makes rfind a test for the prefix. Lines without "Tavrin : " and
      // those naming TavrinIsUpdaterEnabled are dropped, so a new line with the prefix shows up as
      // a difference in the rows that reach it.
      const std::string& message = all[i].message;
      if (message.rfind("Tavrin : ", 0) == 0 &&
          message.find("TavrinIsUpdaterEnabled") == std::string::npos) {
        log.push_back(all[i]);
      }
    }
    EXPECT_EQ(log, row.log);

    std::vector<std::string> added;
    // Walks the calls on the outside and the kinds on the inside, which keeps the order in which
    // the scheduler was called. The kinds end in "(" and exclude one another, so no call is taken
    // twice.
    for (const std::string& call : world.tasks->Calls()) {
      for (const char* kind :
           {"NewWorkItem(", "SetApplicationName(", "SetTrigger(", "CreateDailyTrigger(",
            "CreateTimeTrigger(", "CreateExecAction(", "RegisterTask("}) {
        if (call.rfind(kind, 0) == 0) added.push_back(call);
      }
    }
    // Queries and saves are not among the kinds, so an empty list means that no task was defined.
    // A failing RegisterTask is still listed, because the call was made.
    EXPECT_EQ(added, row.added);
    // A disabled updater, or a user that cannot be named, reaches no scheduler at all.
    if (row.suppressed || row.userQuery != 0) EXPECT_TRUE(world.tasks->Calls().empty());
    EXPECT_EQ((std::vector<std::string>{Stored("LastDateCheck"), Stored("IsScheduledTaskAdded"),
                                        Stored("IsScheduledTaskNeeded")}),
              row.stored);
  }
};

// Passes each hold on to the preference file's own lock and notes, as each hold ends, what
// the file then holds, which is what another host finds when it takes the lock next.
class NotingLock : public vex::LockPolicyInterface {
 public:
  // Keeps a reference to the wrapped lock, which must outlive this object, and owns only the
  // function that reads the file.
  NotingLock(vex::LockPolicyInterface& lock, std::function<std::string()> look)
      : lock_(lock), look_(std::move(look)) {}
  bool Lock() override { return lock_.Lock(); }
  bool Unlock() override {
    // The look comes before the release. Once the lock is free another holder could change the
    // file, and the note would no longer show what this hold left behind.
    seenAtEnds.push_back(look_());
    return lock_.Unlock();
  }
  bool IsLocked() override { return lock_.IsLocked(); }

  // One text for each Unlock, in the order the holds ended. A hold that changed nothing adds its
  // text too, so a test must search the list and not rely on positions.
  std::vector<std::string> seenAtEnds;

 private:
  // Not owned: the preferences' own lock, to which each operation is passed on.
  vex::LockPolicyInterface& lock_;
  std::function<std::string()> look_;
};

}  // namespace

TEST_F(UpdaterTasksTest, EachBranchLogsAddsAndRecordsAsItShould) {
  // The two tasks start different programs: the daily task runs the agent and the fallback runs
  // the notifier. Mixing them up would show only in the action or application name of the added
  // calls.
  const std::string agent = Program("StartupAgent.exe");
  const std::string notifier = Program("KRO Updates Notifier.exe");
  // Program and arguments are parted by bars. The blank after "scheduled" belongs to the expected
  // arguments, and the comparison is exact.
  const std::string dailyAction = "CreateExecAction(" + agent + "|-mode=scheduled |)";
  const std::string fallbackAction = "CreateExecAction(" + notifier + "|-mode=scheduled |)";
  // The registered name ends in the user's domain and name, while the rows put tasks into the
  // world under the bare name.
  const std::string registerDaily = "RegisterTask(NovraKROUpdater-1.0-CORP-alice)";
  const std::string registerFallback = "RegisterTask(NovraKROUpdater-1.0 Fallback-CORP-alice)";
  // For runs that end before anything is recorded: with an empty file at the start, all three
  // elements must still be missing afterwards.
  const std::vector<std::string> untouched = {"<none>", "<none>", "<none>"};
  // The Task Scheduler 1.0 calls for a fallback. Only the begin date and start time vary between
  // rows; type and interval are 0 for a single run, where the daily trigger has 1 for both.
  auto v1Fallback = [&](const char* trigger) {
    return std::vector<std::string>{"NewWorkItem(NovraKROUpdater-1.0 Fallback-CORP-alice)",
                                    "SetApplicationName(" + notifier + ")",
                                    std::string("SetTrigger(size=48 ") + trigger + ")"};
  };
  // The old stamp stays and no flag appears, which is the state after an add whose stamp could not
  // be written.
  const std::vector<std::string> missedStored = {"2024-02-01T09:00:00", "<none>", "<none>"};
  // A daily task found while the flags say it was never recorded is recorded as added.
  const std::vector<std::string> missedRecorded = {"2024-02-01T09:00:00", "1", "0"};

  // A fallback starts 30 minutes after the reading with the seconds dropped: 10:45:30 gives 11:15,
  // and 23:59:59 on 29 February gives 00:29 on 1 March. The 2.0 trigger ends 59 seconds after its
  // start, as in 10:40:00 to 10:40:59. Each row writes its own file and world, so the order of the
  // rows does not matter.
  const Row rows[] = {
      {.name = "disabled: no scheduler call",
       .vista = true,
       .now = "2024-03-08T10:10:00",
       .prefs = "",
       .suppressed = true,
       .log = {kEntry, kDisabled, kClosing},
       .stored = untouched,
       .status = TAVRIN_STATUS_SUPPRESSED},
      {.name = "the enablement decision fails: status 1, the updater counts as enabled",
       .vista = true,
       .now = "2024-03-08T10:10:00",
       .prefs = kTodaysCheck,
       .dailyPresent = true,
       .log = {kEntry, kEnabled, kPresent, kClosing},
       .stored = {"2024-03-08T09:00:00", "1", "0"},
       .status = TAVRIN_STATUS_EXCEPTION,
       .decisionThrows = true},
      {.name = "presence query fails with 71",
       .vista = true,
       .now = "2024-03-08T10:10:00",
       .prefs = "",
       .userQuery = 2221,
       .log = {kEntry, kEnabled, kQuitting},
       .stored = untouched},
      {.name = "presence query fails with 61",
       .vista = true,
       .now = "2024-03-08T10:10:00",
       .prefs = "",
       .failing = {{"ListTasks", 0}},
       .log = {kEntry, kEnabled, kQuitting},
       .stored = untouched},
      {.name = "daily task absent, defaults",
       .vista = true,
       .now = "2024-03-08T10:15:42",
       .prefs = "",
       .log = {kEntry, kEnabled, kNotPresent, kAddEntry, kAdding, kAddReturn, kAdded, kClosing},
       .added = {"CreateDailyTrigger(2024-03-08T02:00:00,1)", dailyAction, registerDaily},
       .stored = {"2024-03-08T10:15:42", "1", "0"}},
      {.name = "daily task absent, Task Scheduler 1.0, today at the preferences' time",
       .vista = false,
       .now = "2024-02-29T23:59:59",
       .prefs = "<UpdaterDailyScheduledTimeHH>14</UpdaterDailyScheduledTimeHH>\n"
                "<UpdaterDailyScheduledTimeMM>30</UpdaterDailyScheduledTimeMM>\n",
       .log = {kEntry, kEnabled, kNotPresent, kAddEntry, kAdding, kAddReturn, kAdded, kClosing},
       .added = {"NewWorkItem(NovraKROUpdater-1.0-CORP-alice)", "SetApplicationName(" + agent + ")",
                 "SetTrigger(size=48 begin=2024-02-29 start=14:30 type=1 interval=1)"},
       .stored = {"2024-02-29T23:59:59", "1", "0"}},
      {.name = "daily task absent, LastDateCheck already set",
       .vista = true,
       .now = "2024-03-08T10:15:42",
       .prefs = kMissedCheck,
       .log = {kEntry, kEnabled, kNotPresent, kAddEntry, kAdding, kNoStamp, kNotAdded, kClosing},
       .added = {"CreateDailyTrigger(2024-03-08T02:00:00,1)", dailyAction, registerDaily},
       .stored = missedStored},
      {.name = "daily task absent, both flags false: deleted by the user",
       .vista = true,
       .now = "2024-03-08T10:15:42",
       .prefs = "<IsScheduledTaskAdded>0</IsScheduledTaskAdded>\n"
                "<IsScheduledTaskNeeded>0</IsScheduledTaskNeeded>\n",
       .log = {kEntry, kEnabled, kNotPresent, kAddEntry, kUserDeleted, kAdded, kClosing},
       .stored = {"<none>", "0", "0"}},
      {.name = "daily task absent, the add fails",
       .vista = true,
       .now = "2024-03-08T10:15:42",
       .prefs = "",
       .failing = {{"RegisterTask", 0}},
       .log = {kEntry, kEnabled, kNotPresent, kAddEntry, kAdding, kNotAdded, kClosing},
       .added = {"CreateDailyTrigger(2024-03-08T02:00:00,1)", dailyAction, registerDaily},
       .stored = untouched},
      {.name = "daily task absent, its hour unreadable",
       .vista = true,
       .now = "2024-03-08T10:15:42",
       .prefs = "<UpdaterDailyScheduledTimeHH>two</UpdaterDailyScheduledTimeHH>\n",
       .log = {kEntry, kEnabled, kNotPresent, kAddEntry, kAdding, kNotAdded, kClosing},
       .stored = untouched},
      // A time that no clock shows is the preferences' default time, so that the daily task
      // can be had at all; the stored value stays for the updater to mend.
      {.name = "daily task absent, hour 25",
       .vista = true,
       .now = "2024-03-08T10:15:42",
       .prefs = "<UpdaterDailyScheduledTimeHH>25</UpdaterDailyScheduledTimeHH>\n"
                "<UpdaterDailyScheduledTimeMM>30</UpdaterDailyScheduledTimeMM>\n",
       .log = {kEntry, kEnabled, kNotPresent, kAddEntry, kAdding, kAddReturn, kAdded, kClosing},
       .added = {"CreateDailyTrigger(2024-03-08T02:30:00,1)", dailyAction, registerDaily},
       .stored = {"2024-03-08T10:15:42", "1", "0"}},
      {.name = "daily task absent, hour -1 and minute 60, Task Scheduler 1.0",
       .vista = false,
       .now = "2024-03-08T10:15:42",
       .prefs = "<UpdaterDailyScheduledTimeHH>-1</UpdaterDailyScheduledTimeHH>\n"
                "<UpdaterDailyScheduledTimeMM>60</UpdaterDailyScheduledTimeMM>\n",
       .log = {kEntry, kEnabled, kNotPresent, kAddEntry, kAdding, kAddReturn, kAdded, kClosing},
       .added = {"NewWorkItem(NovraKROUpdater-1.0-CORP-alice)", "SetApplicationName(" + agent + ")",
                 "SetTrigger(size=48 begin=2024-03-08 start=02:00 type=1 interval=1)"},
       .stored = {"2024-03-08T10:15:42", "1", "0"}},
      {.name = "daily task absent, 23:59 stays",
       .vista = true,
       .now = "2024-03-08T10:15:42",
       .prefs = "<UpdaterDailyScheduledTimeHH>23</UpdaterDailyScheduledTimeHH>\n"
                "<UpdaterDailyScheduledTimeMM>59</UpdaterDailyScheduledTimeMM>\n",
       .log = {kEntry, kEnabled, kNotPresent, kAddEntry, kAdding, kAddReturn, kAdded, kClosing},
       .added = {"CreateDailyTrigger(2024-03-08T23:59:00,1)", dailyAction, registerDaily},
       .stored = {"2024-03-08T10:15:42", "1", "0"}},
      {.name = "daily task present, check not missed",
       .vista = true,
       .now = "2024-03-08T10:10:00",
       .prefs = kTodaysCheck,
       .dailyPresent = true,
       .log = {kEntry, kEnabled, kPresent, kClosing},
       .stored = {"2024-03-08T09:00:00", "1", "0"}},
      // What a host killed between adding the daily task and recording it leaves: recorded as
      // the add path records it, so that no later session counts the check as missed.
      {.name = "daily task present, never recorded, no check date",
       .vista = true,
       .now = "2024-03-08T10:10:00",
       .prefs = "",
       .dailyPresent = true,
       .log = {kEntry, kEnabled, kPresent, kClosing},
       .stored = {"2024-03-08T10:10:00", "1", "0"}},
      {.name = "daily task present, already recorded",
       .vista = true,
       .now = "2024-03-08T10:10:00",
       .prefs = std::string(kTodaysCheck) + "<IsScheduledTaskAdded>1</IsScheduledTaskAdded>\n"
                                            "<IsScheduledTaskNeeded>0</IsScheduledTaskNeeded>\n",
       .dailyPresent = true,
       .log = {kEntry, kEnabled, kPresent, kClosing},
       .stored = {"2024-03-08T09:00:00", "1", "0"},
       .dailyPresentAtStart = true},
      // Flags that cannot be read, or that say the user deleted the task, are not the state a
      // killed host leaves: nothing is recorded over them.
      {.name = "daily task present, a flag unreadable",
       .vista = true,
       .now = "2024-03-08T10:10:00",
       .prefs = std::string(kTodaysCheck) + "<IsScheduledTaskAdded>no</IsScheduledTaskAdded>\n",
       .dailyPresent = true,
       .log = {kEntry, kEnabled, kPresent, kClosing},
       .stored = {"2024-03-08T09:00:00", "no", "<none>"}},
      {.name = "daily task present, both flags false",
       .vista = true,
       .now = "2024-03-08T10:10:00",
       .prefs = std::string(kTodaysCheck) + "<IsScheduledTaskAdded>0</IsScheduledTaskAdded>\n"
                                            "<IsScheduledTaskNeeded>0</IsScheduledTaskNeeded>\n",
       .dailyPresent = true,
       .log = {kEntry, kEnabled, kPresent, kClosing},
       .stored = {"2024-03-08T09:00:00", "0", "0"}},
      {.name = "missed, fallback present",
       .vista = true,
       .now = "2024-03-08T10:10:00",
       .prefs = kMissedCheck,
       .dailyPresent = true,
       .fallbackPresent = true,
       .log = {kEntry, kEnabled, kPresent, kMissed, kClosing},
       .stored = missedRecorded},
      {.name = "missed, daily run due in 20 minutes",
       .vista = true,
       .now = "2024-03-08T10:10:00",
       .prefs = kMissedCheck,
       .dailyPresent = true,
       .dailyDue = true,
       .log = {kEntry, kEnabled, kPresent, kMissed, kNoFallback, kClosing},
       .stored = missedRecorded},
      {.name = "missed, daily run due in 20 minutes, Task Scheduler 1.0",
       .vista = false,
       .now = "2024-03-08T10:10:00",
       .prefs = kMissedCheck,
       .dailyPresent = true,
       .dailyDue = true,
       .log = {kEntry, kEnabled, kPresent, kMissed, kNoFallback, kClosing},
       .stored = missedRecorded},
      {.name = "missed, nothing due, 10:10",
       .vista = false,
       .now = "2024-03-08T10:10:00",
       .prefs = kMissedCheck,
       .dailyPresent = true,
       .log = kMissedNothingDue,
       .added = v1Fallback("begin=2024-03-08 start=10:40 type=0 interval=0"),
       .stored = missedRecorded},
      {.name = "missed, nothing due, 10:45",
       .vista = false,
       .now = "2024-03-08T10:45:30",
       .prefs = kMissedCheck,
       .dailyPresent = true,
       .log = kMissedNothingDue,
       .added = v1Fallback("begin=2024-03-08 start=11:15 type=0 interval=0"),
       .stored = missedRecorded},
      {.name = "missed, nothing due, 23:45",
       .vista = false,
       .now = "2024-03-08T23:45:00",
       .prefs = kMissedCheck,
       .dailyPresent = true,
       .log = kMissedNothingDue,
       .added = v1Fallback("begin=2024-03-09 start=00:15 type=0 interval=0"),
       .stored = missedRecorded},
      {.name = "missed, nothing due, 23:59 at a leap month's end",
       .vista = false,
       .now = "2024-02-29T23:59:59",
       .prefs = kMissedCheck,
       .dailyPresent = true,
       .log = kMissedNothingDue,
       .added = v1Fallback("begin=2024-03-01 start=00:29 type=0 interval=0"),
       .stored = missedRecorded},
      {.name = "missed, nothing due, 23:45, Task Scheduler 2.0",
       .vista = true,
       .now = "2024-03-08T23:45:00",
       .prefs = kMissedCheck,
       .dailyPresent = true,
       .log = kMissedNothingDue,
       .added = {"CreateTimeTrigger(2024-03-09T00:15:00,2024-03-09T00:15:59)", fallbackAction,
                 registerFallback},
       .stored = missedRecorded},
      // At exactly half past, the next full hour.
      {.name = "missed, nothing due, 10:30",
       .vista = false,
       .now = "2024-03-08T10:30:00",
       .prefs = kMissedCheck,
       .dailyPresent = true,
       .log = kMissedNothingDue,
       .added = v1Fallback("begin=2024-03-08 start=11:00 type=0 interval=0"),
       .stored = missedRecorded},
      {.name = "missed, nothing due, 10:30, Task Scheduler 2.0",
       .vista = true,
       .now = "2024-03-08T10:30:00",
       .prefs = kMissedCheck,
       .dailyPresent = true,
       .log = kMissedNothingDue,
       .added = {"CreateTimeTrigger(2024-03-08T11:00:00,2024-03-08T11:00:59)", fallbackAction,
                 registerFallback},
       .stored = missedRecorded},
      {.name = "missed, nothing due, 23:30",
       .vista = false,
       .now = "2024-03-08T23:30:00",
       .prefs = kMissedCheck,
       .dailyPresent = true,
       .log = kMissedNothingDue,
       .added = v1Fallback("begin=2024-03-09 start=00:00 type=0 interval=0"),
       .stored = missedRecorded},
      {.name = "missed, nothing due, 23:30, Task Scheduler 2.0",
       .vista = true,
       .now = "2024-03-08T23:30:00",
       .prefs = kMissedCheck,
       .dailyPresent = true,
       .log = kMissedNothingDue,
       .added = {"CreateTimeTrigger(2024-03-09T00:00:00,2024-03-09T00:00:59)", fallbackAction,
                 registerFallback},
       .stored = missedRecorded},
      {.name = "missed, nothing due, 23:30 on 31 December",
       .vista = false,
       .now = "2024-12-31T23:30:00",
       .prefs = kMissedCheck,
       .dailyPresent = true,
       .log = kMissedNothingDue,
       .added = v1Fallback("begin=2025-01-01 start=00:00 type=0 interval=0"),
       .stored = missedRecorded},
      {.name = "missed, nothing due, 23:30 on 31 December, Task Scheduler 2.0",
       .vista = true,
       .now = "2024-12-31T23:30:00",
       .prefs = kMissedCheck,
       .dailyPresent = true,
       .log = kMissedNothingDue,
       .added = {"CreateTimeTrigger(2025-01-01T00:00:00,2025-01-01T00:00:59)", fallbackAction,
                 registerFallback},
       .stored = missedRecorded},
      // The fallback's date comes from the one reading that gave its hour and minute, however
      // late the scheduler reads the clock again.
      {.name = "missed, formed at 23:29:59, the scheduler reads 23:30:00",
       .vista = true,
       .now = "2024-03-08T23:29:59",
       .prefs = kMissedCheck,
       .dailyPresent = true,
       .log = kMissedNothingDue,
       .added = {"CreateTimeTrigger(2024-03-08T23:59:00,2024-03-08T23:59:59)", fallbackAction,
                 registerFallback},
       .stored = missedRecorded,
       .workerNow = "2024-03-08T23:30:00"},
      {.name = "missed, formed at 23:29:59 on 31 December, the scheduler reads 23:30:00",
       .vista = true,
       .now = "2024-12-31T23:29:59",
       .prefs = kMissedCheck,
       .dailyPresent = true,
       .log = kMissedNothingDue,
       .added = {"CreateTimeTrigger(2024-12-31T23:59:00,2024-12-31T23:59:59)", fallbackAction,
                 registerFallback},
       .stored = missedRecorded,
       .workerNow = "2024-12-31T23:30:00"},
      {.name =
           "missed, formed at 23:29:59 on 31 December, the scheduler reads 23:30:00, Task Scheduler "
           "1.0",
       .vista = false,
       .now = "2024-12-31T23:29:59",
       .prefs = kMissedCheck,
       .dailyPresent = true,
       .log = kMissedNothingDue,
       .added = v1Fallback("begin=2024-12-31 start=23:59 type=0 interval=0"),
       .stored = missedRecorded,
       .workerNow = "2024-12-31T23:30:00"},
      {.name = "missed, formed at 23:59:59 on 31 December, the scheduler reads the new year",
       .vista = true,
       .now = "2024-12-31T23:59:59",
       .prefs = kMissedCheck,
       .dailyPresent = true,
       .log = kMissedNothingDue,
       .added = {"CreateTimeTrigger(2025-01-01T00:29:00,2025-01-01T00:29:59)", fallbackAction,
                 registerFallback},
       .stored = missedRecorded,
       .workerNow = "2025-01-01T00:00:00"},
      {.name = "missed, formed at 23:59:59 on 31 December, the scheduler reads the new year, Task "
               "Scheduler 1.0",
       .vista = false,
       .now = "2024-12-31T23:59:59",
       .prefs = kMissedCheck,
       .dailyPresent = true,
       .log = kMissedNothingDue,
       .added = v1Fallback("begin=2025-01-01 start=00:29 type=0 interval=0"),
       .stored = missedRecorded,
       .workerNow = "2025-01-01T00:00:00"},
      // The daily task starts today by the scheduler's own reading.
      {.name =
           "daily task absent, formed at 23:59:59 on 31 December, the scheduler reads the new year",
       .vista = true,
       .now = "2024-12-31T23:59:59",
       .prefs = "",
       .log = {kEntry, kEnabled, kNotPresent, kAddEntry, kAdding, kAddReturn, kAdded, kClosing},
       .added = {"CreateDailyTrigger(2025-01-01T02:00:00,1)", dailyAction, registerDaily},
       .stored = {"2024-12-31T23:59:59", "1", "0"},
       .workerNow = "2025-01-01T00:00:00"},
      {.name = "missed, the fallback presence query fails",
       .vista = true,
       .now = "2024-03-08T10:10:00",
       .prefs = kMissedCheck,
       .dailyPresent = true,
       .failing = {{"ListTasks", 1}},
       .log = {kEntry, kEnabled, kPresent, kMissed, kClosing},
       .stored = missedRecorded},
      {.name = "missed, the period query fails",
       .vista = true,
       .now = "2024-03-08T10:10:00",
       .prefs = kMissedCheck,
       .dailyPresent = true,
       .failing = {{"OpenTask", 0}},
       .log = {kEntry, kEnabled, kPresent, kMissed, kNoFallback, kClosing},
       .stored = missedRecorded},
      {.name = "missed, the run times cannot be had",
       .vista = true,
       .now = "2024-03-08T10:10:00",
       .prefs = kMissedCheck,
       .dailyPresent = true,
       .failing = {{"CountRunTimes", 0}},
       .log = {kEntry, kEnabled, kPresent, kMissed, kNoFallback, kClosing},
       .stored = missedRecorded},
      {.name = "missed, the fallback add fails",
       .vista = true,
       .now = "2024-03-08T10:10:00",
       .prefs = kMissedCheck,
       .dailyPresent = true,
       .failing = {{"RegisterTask", 0}},
       .log = {kEntry, kEnabled, kPresent, kMissed, kNoFallback, kNoOther, kOneEntry, kOneAdding,
               OneTimeFailed(51), kFallbackNotAdded, kClosing},
       .added = {"CreateTimeTrigger(2024-03-08T10:40:00,2024-03-08T10:40:59)", fallbackAction,
                 registerFallback},
       .stored = missedRecorded},
      {.name = "missed, the fallback's save fails, Task Scheduler 1.0",
       .vista = false,
       .now = "2024-03-08T10:10:00",
       .prefs = kMissedCheck,
       .dailyPresent = true,
       .failing = {{"SaveWorkItem", 0}},
       .log = {kEntry, kEnabled, kPresent, kMissed, kNoFallback, kNoOther, kOneEntry, kOneAdding,
               OneTimeFailed(58), kFallbackNotAdded, kClosing},
       .added = v1Fallback("begin=2024-03-08 start=10:40 type=0 interval=0"),
       .stored = missedRecorded},
  };
  // Called once, before the loop; RunRow separates the rows by position in the log.
  BeginLog();
  for (const Row& row : rows) RunRow(row);
}

// The two lines of level 1 still pass a log of threshold 1; everything else is level 2 or 3.
TEST_F(UpdaterTasksTest, OnlyTheFailedQueryAndTheUserDeletedWarningAreLevelOne) {
  // Nothing is filtered here, unlike in RunRow, so a level 1 line from any other part of the call
  // would fail the test as well.
  BeginLog(/*level=*/1);
  SetClock("2024-03-08T10:10:00");
  {
    // The block ends this world before the file is rewritten, so the second run makes its
    // preferences from the new flags and not from ones already loaded.
    checkstest::FakeWorld world(/*vista=*/true);
    world.tasks->firstUserQuery = 2221;
    uint32_t status = 0;
    // Return value and status are not looked at; the table covers them, and here only the log
    // counts.
    EnsureUpdaterTasks(world, &status);
  }
  WritePrefs(
      "<IsScheduledTaskAdded>0</IsScheduledTaskAdded>\n"
      "<IsScheduledTaskNeeded>0</IsScheduledTaskNeeded>\n");
  {
    // No task is added to this world, so the call finds the daily task absent, goes on to the add
    // and meets both flags at 0.
    checkstest::FakeWorld world(/*vista=*/true);
    uint32_t status = 0;
    EnsureUpdaterTasks(world, &status);
  }
  // One line from each run, in the order of the runs. The entry and closing lines have the same
  // label and must be missing.
  EXPECT_EQ(Logged(), (std::vector<LogEntry>{kQuitting, kUserDeleted}));
}

// The library added the daily task and recorded it; the user deleted it while the host runs,
// after the preferences were made, and the host asks again. Only both flags false are the
// user's refusal: the task is added again.
TEST_F(UpdaterTasksTest, ADailyTaskDeletedWhileTheHostRunsIsAddedAgain) {
  const std::string agent = Program("StartupAgent.exe");
  // Not needed but added means that the library's own record exists, which is not the refusal of
  // two zeros. The task is there when the preferences are made and gone when the call looks. With
  // no stamp in the file the new one can be written, so the add succeeds.
  const Row row{
      .name = "recorded add, the task deleted since the start",
      .vista = true,
      .now = "2024-03-08T10:15:42",
      .prefs =
          "<IsScheduledTaskNeeded>0</IsScheduledTaskNeeded>\n"
          "<IsScheduledTaskAdded>1</IsScheduledTaskAdded>\n",
      .dailyPresent = false,
      .log = {kEntry, kEnabled, kNotPresent, kAddEntry, kAdding, kAddReturn, kAdded, kClosing},
      .added = {"CreateDailyTrigger(2024-03-08T02:00:00,1)",
                "CreateExecAction(" + agent + "|-mode=scheduled |)",
                "RegisterTask(NovraKROUpdater-1.0-CORP-alice)"},
      .stored = {"2024-03-08T10:15:42", "1", "0"},
      .dailyPresentAtStart = true};
  BeginLog();
  RunRow(row);
}

// A flag text that does not read as 0 or 1 (another program may write "true" or "yes")
// counts as the flag's starting value: needed true, added false.
TEST_F(UpdaterTasksTest, AFlagWhoseTextCannotBeReadKeepsItsStartingValue) {
  const std::string agent = Program("StartupAgent.exe");
  struct Case {
    const char* text;       // null: no element
    bool neededReadsFalse;  // the call refuses when the other flag says 0
    bool addedReadsFalse;
  };
  // Take "2": as needed it keeps true, so the task is registered although added says 0; as added
  // it keeps false, so with needed at 0 the call refuses. Only a real "0" refuses in both places,
  // and only "1" in neither.
  const Case cases[] = {
      {"1", false, false}, {"0", true, true}, {"true", false, true},  {"yes", false, true},
      {"2", false, true},  {"", false, true}, {nullptr, false, true},
  };
  // A null text gives no element at all, while an empty text gives an element with nothing in it.
  // Both are cases of their own.
  auto element = [](const char* name, const char* text) {
    return text == nullptr ? std::string()
                           : "<" + std::string(name) + ">" + text + "</" + name + ">\n";
  };
  BeginLog();
  SetClock("2024-03-08T10:15:42");
  for (const Case& c : cases) {
    // Each text is tried in both flags, since the two have opposite starting values and the same
    // text can lead to opposite results.
    for (const bool neededUnderTest : {true, false}) {
      SCOPED_TRACE(std::string(neededUnderTest ? "IsScheduledTaskNeeded" : "IsScheduledTaskAdded") +
                   " = " + (c.text == nullptr ? "<missing>" : "\"" + std::string(c.text) + "\""));
      // The other flag says 0, so that the call refuses exactly when this one reads false.
      WritePrefs(
          neededUnderTest
              ? element("IsScheduledTaskNeeded", c.text) + element("IsScheduledTaskAdded", "0")
              : element("IsScheduledTaskNeeded", "0") + element("IsScheduledTaskAdded", c.text));
      // A new world for every run, so that the recorded calls searched below belong to this
      // combination alone.
      checkstest::FakeWorld world(/*vista=*/true);
      // Present at the start, so that the construction's reconciliation leaves the flags.
      world.AddTaskAtStart("NovraKROUpdater-1.0", true);
      const bool refused = neededUnderTest ? c.neededReadsFalse : c.addedReadsFalse;
      // The add call returns true when it refuses as well as when it registers. The refusal
      // therefore has to be read from the recorded calls.
      EXPECT_TRUE(AddUpdaterSchedulerTask(world, agent));
      bool registered = false;
      for (const std::string& call : world.tasks->Calls()) {
        if (call == "RegisterTask(NovraKROUpdater-1.0-CORP-alice)") registered = true;
      }
      // Checks both directions: a refused run must not register the task, and an accepted one
      // must.
      EXPECT_EQ(registered, !refused);
    }
  }
}

// The hold taken for the date stamp and the two flags ends with the call: another program
// of the updater gets the preference file's lock at once, while the host still runs.
TEST_F(UpdaterTasksTest, AfterAddingTheDailyTaskAnotherProcessGetsThePreferenceLock) {
  BeginLog();
  for (const bool vista : {true, false}) {
    SCOPED_TRACE(vista ? "Task Scheduler 2.0" : "Task Scheduler 1.0");
    SetClock("2024-03-08T10:15:42");
    // Clears what the first pass recorded. A LastDateCheck left in the file would make the second
    // pass fail to write its stamp, and the flags would stay unrecorded.
    WritePrefs("");
    checkstest::FakeWorld world(vista);
    uint32_t status = 0;
    // These two are ASSERTs because a free lock proves nothing unless the add path ran and
    // recorded its flags.
    ASSERT_TRUE(EnsureUpdaterTasks(world, &status));
    ASSERT_EQ(Stored("IsScheduledTaskAdded"), "1");
    // A separate process tries the lock, since the exclusion in question is the one between
    // processes. The world is still in scope at this point, so the preferences have not been
    // released by its destruction.
    EXPECT_EQ(prefstest::RunChild({"lock-try", machine.PrefsFile()}), 0);
  }
}

// The add path records the date stamp and the flags in two holds: the stamp's hold ends
// before the flags' hold is taken, so another host may come between them and finds the stamp
// saved while the flags still say that the task was never added.
TEST_F(UpdaterTasksTest, AddingTheDailyTaskEndsTheStampsHoldBeforeTheFlagsHold) {
  for (const bool vista : {true, false}) {
    SCOPED_TRACE(vista ? "Task Scheduler 2.0" : "Task Scheduler 1.0");
    SetClock("2024-03-08T10:15:42");
    WritePrefs("");
    checkstest::FakeWorld world(vista);
    // Made before the call so that the lock can be exchanged on the same object that
    // EnsureUpdaterTasks will use.
    NovraUpdaterPrefs& prefs = world.Prefs();
    vex::LockPolicyInterface* fileLock = prefs.GetLockPolicy();
    ASSERT_NE(fileLock, nullptr);
    NotingLock noting(*fileLock, [this] {
      return Stored("LastDateCheck") + " " + Stored("IsScheduledTaskAdded") + " " +
             Stored("IsScheduledTaskNeeded");
    });
    ASSERT_TRUE(prefs.SetLockPolicy(&noting));
    uint32_t status = 0;
    // An EXPECT, so that a failure still reaches the line that puts the file's own lock back.
    EXPECT_TRUE(EnsureUpdaterTasks(world, &status));
    // The noting lock is declared after the world and so is destroyed before it. Without this step
    // the preferences would be left pointing at a dead lock.
    EXPECT_TRUE(prefs.SetLockPolicy(fileLock));
    const std::vector<std::string>& ends = noting.seenAtEnds;
    const auto stampAlone =
        std::find(ends.begin(), ends.end(), "2024-03-08T10:15:42 <none> <none>");
    // Must stop the test when nothing was found: the next search starts one past this position,
    // which would lie beyond the end of the list.
    ASSERT_NE(stampAlone, ends.end()) << ::testing::PrintToString(ends);
    // Searching from the entry after the stamp alone proves the order as well: the hold that left
    // both flags ended later than the one that left only the stamp.
    EXPECT_NE(std::find(stampAlone + 1, ends.end(), "2024-03-08T10:15:42 1 0"), ends.end())
        << ::testing::PrintToString(ends);
  }
}

// Another program of the updater holds the preference file open, denying writes, at a chosen
// save of the record that follows the daily task's addition (the date stamp's save is the
// first attempt). The record is whole, or when the holder outlasts the save's wait, absent:
// never the task added but still needed, which no later session repairs. Nothing else that
// the file held is lost.
TEST_F(UpdaterTasksTest, ARefusedSaveRecordsBothFlagsOrNeither) {
  const std::string agent = Program("StartupAgent.exe");
  struct Case {
    const char* name;
    // The save attempt, counted from 1, at which the file is first held. Every case starts at 2 or
    // later, so the stamp's save always goes through.
    int holdFrom;
    // The attempt at which the file is free again: with 2 and 3, the flags' first save is refused
    // and its retry succeeds.
    int letGoAt;  // 0: after the call
    const char* added;
    const char* needed;
  };
  // In the third case the holder waits for a save after the flags' first one. Both flags must
  // already be in the file by then, which shows that one save carries them together.
  const Case cases[] = {
      {"the flags' save refused once", 2, 3, "1", "0"},
      {"the flags' save refused past its wait", 2, 0, "<none>", "<none>"},
      {"held from the save after the flags' first", 3, 0, "1", "0"},
  };
  BeginLog();
  SetClock("2024-03-08T10:15:42");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An element the call has no business with. It must come through refused and repeated saves
    // unchanged.
    WritePrefs("<DisplayLang>fr</DisplayLang>\n");
    checkstest::FakeWorld world(/*vista=*/true);
    // Made before the interleaving starts, so that whatever the construction does to the file is
    // neither counted as an attempt nor refused.
    world.Prefs();
    {
      prefstest::SaveInterleaving interleaving(
          machine.PrefsFile(), prefstest::WriteDenier::OtherProgram, c.holdFrom, c.letGoAt);
      // True is expected even when the flags' save is refused past its wait, so the return value
      // does not say whether the flags were recorded.
      EXPECT_TRUE(AddUpdaterSchedulerTask(world, agent));
      // The holder must have stepped in exactly when its attempt was reached. In the third case
      // there may be no third save, and then it must not have held the file.
      EXPECT_EQ(interleaving.Held(), c.holdFrom <= interleaving.Attempts());
    }
    // Read after the block, when the interleaving is over and the file is no longer held. The
    // stamp is expected in every case, because its save comes before the first refusal.
    EXPECT_EQ(
        (std::vector<std::string>{Stored("DisplayLang"), Stored("LastDateCheck"),
                                  Stored("IsScheduledTaskAdded"), Stored("IsScheduledTaskNeeded")}),
        (std::vector<std::string>{"fr", "2024-03-08T10:15:42", c.added, c.needed}));
  }
}

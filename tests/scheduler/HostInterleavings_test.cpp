// Hosts that start at the same moment, interleaved at every call they make to the shared
// world: the Task Scheduler and the preference file. Each host runs on a thread of its own,
// and a driver lets one host at a time go on to its next call, so that every interleaving of
// two hosts' first starts is played, each followed by a third host's start. The clock is
// fixed: reading it neither reads nor changes what another host can see, so its readings are
// not among the points.
//
// Two steps of different hosts on different parts of the world (one on the file, one on the
// scheduler) give the same outcome in either order, so of the interleavings that differ only
// by such swaps one is played (a sleep-set search): every outcome that any interleaving can
// have is still reached.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "api/SessionPreferences.h"
#include "log/UpdaterLog.h"
#include "platform/FileSystem.h"
#include "scheduler/ScheduledChecksTestSupport.h"
#include "scheduler/UpdaterTasks.h"

namespace {

// What the next step of a host works on.
enum class Part { PreferenceFile, Scheduler };

struct Waiter {
  std::size_t host;
  Part part;
};

// Lets one host at a time run from one point to its next.
class Turns {
 public:
  explicit Turns(std::size_t hosts)
      : state_(hosts, State::Running), parts_(hosts), granted_(hosts) {}

  // A host (or a worker of its) is about to make a call to that part of the shared world.
  void Point(std::size_t host, Part part) {
    std::unique_lock<std::mutex> hold(mutex_);
    state_[host] = State::Waiting;
    parts_[host] = part;
    driver_.notify_one();
    granted_[host].wait(hold, [&] { return turn_ == static_cast<int>(host); });
    turn_ = -1;
    state_[host] = State::Running;
  }
  void Finished(std::size_t host) {
    std::lock_guard<std::mutex> hold(mutex_);
    state_[host] = State::Finished;
    driver_.notify_one();
  }
  // The hosts that wait at a point, once none runs; false when one runs on for longer than a
  // step takes without reaching its next point: it waits, short of the preference lock's
  // 3 s, for something that a host waiting at a point holds.
  bool Waiting(std::vector<Waiter>& out) {
    std::unique_lock<std::mutex> hold(mutex_);
    const bool quiet = driver_.wait_for(hold, std::chrono::milliseconds(2500), [&] {
      if (turn_ != -1) return false;
      for (State s : state_) {
        if (s == State::Running) return false;
      }
      return true;
    });
    out.clear();
    for (std::size_t host = 0; host < state_.size(); ++host) {
      if (state_[host] == State::Waiting) out.push_back({host, parts_[host]});
    }
    return quiet;
  }
  bool AllFinished() {
    std::lock_guard<std::mutex> hold(mutex_);
    for (State s : state_) {
      if (s != State::Finished) return false;
    }
    return true;
  }
  void Grant(std::size_t host) {
    std::lock_guard<std::mutex> hold(mutex_);
    turn_ = static_cast<int>(host);
    granted_[host].notify_one();
  }

 private:
  enum class State { Running, Waiting, Finished };
  std::mutex mutex_;
  std::condition_variable driver_;
  std::vector<State> state_;
  std::vector<Part> parts_;
  std::vector<std::condition_variable> granted_;  // one per host
  int turn_ = -1;
};

// The preference file's lock of one host, with a point before each new hold.
class PointedLock final : public vex::LockPolicyInterface {
 public:
  PointedLock(vex::LockPolicyInterface& inner, std::function<void()> point)
      : inner_(inner), point_(std::move(point)) {}
  bool Lock() override {
    point_();
    return inner_.Lock();
  }
  bool Unlock() override { return inner_.Unlock(); }
  bool IsLocked() override { return inner_.IsLocked(); }

 private:
  vex::LockPolicyInterface& inner_;
  std::function<void()> point_;
};

// One host process: its own preference object on the shared file, and its own view of the
// shared scheduler, each call of which is a point.
class Host final : public UpdaterWorld {
 public:
  Host(std::size_t id, Turns& turns, std::shared_ptr<faketasks::FakeState> tasks, bool vista)
      : id_(id), turns_(turns), machine_(faketasks::MakeFakePlatform(tasks, vista, {})) {
    machine_.localNow = &scheduler::LocalNow;
    // A worker that waits at a point while the other host runs is not late.
    machine_.workerWaitMilliseconds = 120000;
    auto openV1 = machine_.openV1;
    auto openV2 = machine_.openV2;
    machine_.openV1 = [this, openV1] {
      turns_.Point(id_, Part::Scheduler);
      return openV1();
    };
    machine_.openV2 = [this, openV2] {
      turns_.Point(id_, Part::Scheduler);
      return openV2();
    };
  }

  // The first call of a session: the user preferences made and reconciled, the log settings
  // read and, when missing, written, then TavrinGetLEIDList's work.
  void Start() {
    // The first load reads the file without the lock; what it read counts only until the first
    // hold, which reloads a file that changed since, so it is no point of its own.
    prefs_ = std::make_unique<NovraUpdaterPrefs>();
    lock_ = std::make_unique<PointedLock>(*prefs_->GetLockPolicy(),
                                          [this] { turns_.Point(id_, Part::PreferenceFile); });
    prefs_->SetLockPolicy(lock_.get());
    prefs_->ReconcileDailyTask(machine_);
    std::string path;
    int32_t level = 0;
    ReadSessionLogSettings(*prefs_, path, level);
    uint32_t status = 0;
    EnsureUpdaterTasks(*this, &status);
  }

  NovraUpdaterPrefs& Prefs() override { return *prefs_; }
  bool IsUpdaterEnabled(uint32_t* status, uint32_t* outUpdaterEnabled) override {
    return ::IsUpdaterEnabled(facts_, status, outUpdaterEnabled);
  }
  const scheduler::SchedulerPlatform& Scheduler() override { return machine_; }
  bool StartProcess(const std::string&, uint32_t&) override { return true; }

 private:
  std::size_t id_;
  Turns& turns_;
  scheduler::SchedulerPlatform machine_;
  enablementtest::FakeEnablementFacts facts_;
  std::unique_ptr<NovraUpdaterPrefs> prefs_;
  std::unique_ptr<PointedLock> lock_;
};

// One choice of the driver: the hosts that waited, which of them went on, and the hosts whose
// waiting step is asleep here: an interleaving that starts with it was played already, up to
// swaps of independent steps.
struct Choice {
  std::vector<Waiter> waiting;
  std::size_t taken = 0;
  std::vector<std::size_t> asleep;

  bool Asleep(std::size_t host) const {
    return std::find(asleep.begin(), asleep.end(), host) != asleep.end();
  }
  // The first waiting host after index from that is awake; waiting.size() when none.
  std::size_t NextAwake(std::size_t from) const {
    while (from < waiting.size() && Asleep(waiting[from].host)) ++from;
    return from;
  }
  // The sleep set of the choice that follows this one: what slept here or was played from
  // here before, and is independent of the step taken now.
  std::vector<std::size_t> AsleepAfter() const {
    const Waiter& step = waiting[taken];
    std::vector<std::size_t> after;
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      const Waiter& other = waiting[i];
      const bool before = i < taken || Asleep(other.host);
      if (before && other.host != step.host && other.part != step.part) {
        after.push_back(other.host);
      }
    }
    return after;
  }
};

// What another program wrote into the file before any host started.
const char kOthersElement[] = "<WebFeedEtag kind=\"theirs\">W/41</WebFeedEtag>\n";

struct Scenario {
  const char* name;
  std::string prefs;      // the elements of the file before the hosts start
  bool dailyTaskAtStart;  // the daily task is in the scheduler
  bool removedByUser;     // the user deleted the daily task: checks stay off
};

class HostInterleavingsTest : public checkstest::ScheduledChecksTest {
 protected:
  // Plays the two hosts along the choices, extending them with the first waiting host that is
  // awake, then a third host alone. False when a host waited on something outside the
  // points. redundant is set when every waiting host was asleep at some choice: the outcome
  // is that of an interleaving played before.
  bool Play(std::vector<Choice>& choices, const Scenario& scenario, bool vista, bool& redundant) {
    redundant = false;
    WritePrefs(scenario.prefs);
    RemoveFile(machine.NotificationLog());
    BeginLog();
    auto tasks = std::make_shared<faketasks::FakeState>();
    tasks->keepsTasks = true;
    if (scenario.dailyTaskAtStart) {
      tasks->taskNames.push_back(std::string("NovraKROUpdater-1.0-CORP-alice") +
                                 (vista ? "" : ".job"));
    }
    tasks_ = tasks;

    bool quiet = true;
    for (std::size_t hosts : {2, 1}) {
      Turns turns(hosts);
      std::vector<std::unique_ptr<Host>> world;
      std::vector<std::thread> threads;
      for (std::size_t id = 0; id < hosts; ++id) {
        world.push_back(std::make_unique<Host>(id, turns, tasks, vista));
        threads.emplace_back([&turns, host = world.back().get(), id] {
          host->Start();
          turns.Finished(id);
        });
      }
      std::size_t step = 0;
      std::vector<Waiter> waiting;
      for (;;) {
        if (!turns.Waiting(waiting)) quiet = false;
        if (waiting.empty()) {
          if (turns.AllFinished()) break;
          continue;  // a stuck host goes on once its lock wait times out
        }
        if (hosts == 2 && quiet && !redundant) {
          if (step == choices.size()) {
            Choice choice;
            choice.waiting = waiting;
            // A sampled run takes any waiting host; a search takes the first that is awake.
            if (pick_) {
              choice.taken = pick_(waiting.size());
            } else {
              if (step > 0) choice.asleep = choices[step - 1].AsleepAfter();
              choice.taken = choice.NextAwake(0);
            }
            choices.push_back(choice);
          }
          Choice& choice = choices[step++];
          EXPECT_EQ(choice.waiting.size(), waiting.size()) << "the same choices play the same";
          if (choice.taken == choice.waiting.size()) {
            redundant = true;
            turns.Grant(waiting.front().host);
          } else {
            turns.Grant(choice.waiting[choice.taken].host);
          }
        } else {
          turns.Grant(waiting.front().host);
        }
      }
      for (std::thread& thread : threads) thread.join();
    }
    UpdaterLog::End();
    return quiet;
  }

  // Moves to the next interleaving; false after the last.
  static bool Next(std::vector<Choice>& choices) {
    while (!choices.empty()) {
      Choice& last = choices.back();
      if (last.taken < last.waiting.size()) {
        const std::size_t next = last.NextAwake(last.taken + 1);
        if (next < last.waiting.size()) {
          last.taken = next;
          return true;
        }
      }
      choices.pop_back();
    }
    return false;
  }

  // The hosts in the order they went on, one digit per step.
  static std::string Describe(const std::vector<Choice>& choices) {
    std::string order;
    for (const Choice& choice : choices) {
      order += choice.taken < choice.waiting.size()
                   ? static_cast<char>('0' + choice.waiting[choice.taken].host)
                   : '-';
    }
    return order;
  }

  // What must hold after every interleaving.
  void ExpectWhole(const Scenario& scenario, bool vista, const std::string& order) {
    SCOPED_TRACE(std::string(scenario.name) + (vista ? ", 2.0" : ", 1.0") + ", order " + order);
    const std::string file = testsupport::ReadFileBytes(machine.PrefsFile());
    std::unique_ptr<NovraUpdaterPrefs> view = NovraUpdaterPrefs::OpenReadOnly(machine.DataFolder());
    EXPECT_NE(view->GetRoot(), nullptr) << file;
    EXPECT_NE(file.find(kOthersElement), std::string::npos) << file;

    int dailyTasks = 0;
    for (const std::string& name : tasks_->taskNames) {
      if (name.rfind("NovraKROUpdater-1.0-", 0) == 0) ++dailyTasks;
    }
    // The level-1 lines, which a person supporting the user reads first, and the failed stamp.
    std::vector<std::string> alarms;
    for (const testsupport::LogEntry& entry : Logged()) {
      for (const char* alarm :
           {"Tavrin : Unable to write current date stamp in NovraUpdaterPrefs.dat file.",
            "Tavrin : Error in detecting the task. Quitting..",
            "Tavrin : Warning - The novra updater scheduled task has been manually deleted by "
            "the user. Not adding it again."}) {
        if (entry.message == alarm) alarms.push_back(entry.message);
      }
    }
    if (scenario.removedByUser) {
      EXPECT_EQ(dailyTasks, 0);
      EXPECT_EQ(Stored("UpdaterPrefSchedCheckFreq"), "3");
      EXPECT_EQ(Stored("IsScheduledTaskAdded"), "0");
      EXPECT_EQ(Stored("IsScheduledTaskNeeded"), "0");
      return;
    }
    // Checks stay on, the daily task exists once, and the flags say the library added it.
    EXPECT_EQ(dailyTasks, 1);
    EXPECT_NE(Stored("UpdaterPrefSchedCheckFreq"), "3") << file;
    EXPECT_EQ(Stored("IsScheduledTaskAdded"), "1") << file;
    EXPECT_EQ(Stored("IsScheduledTaskNeeded"), "0") << file;
    EXPECT_NE(Stored("LastDateCheck"), "<none>") << file;
    EXPECT_EQ(alarms, std::vector<std::string>()) << "nothing failed, nothing was deleted";
  }

  std::shared_ptr<faketasks::FakeState> tasks_;
  // Set for sampled runs: picks one of so many awake hosts.
  std::function<std::size_t(std::size_t)> pick_;
};

// How many interleavings a sampled run plays of each case.
constexpr int kSampledInterleavings = 100;

const Scenario kScenarios[] = {
    {"a fresh profile", kOthersElement, false, false},
    // What a host killed between adding the daily task and recording it leaves.
    {"the daily task there, never recorded", kOthersElement, true, false},
    {"the daily task added, then deleted by the user",
     std::string(kOthersElement) + "<LastDateCheck>2026-03-07T10:00:00</LastDateCheck>\n" +
         "<IsScheduledTaskNeeded>0</IsScheduledTaskNeeded>\n" +
         "<IsScheduledTaskAdded>1</IsScheduledTaskAdded>\n",
     false, true},
};

class HostInterleavingsOf : public HostInterleavingsTest,
                            public ::testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(HostInterleavingsOf, HostsStartingTogetherNeverTurnChecksOffOrLoseARecord) {
  const Scenario& scenario = kScenarios[std::get<0>(GetParam())];
  const bool vista = std::get<1>(GetParam());
  SetClock("2026-03-08T10:00:00");
  const bool every = testsupport::PlaysEveryInterleaving();
  std::mt19937 random(20261225);
  std::vector<Choice> choices;
  int interleavings = 0;
  int redundantRuns = 0;
  std::size_t steps = 0;
  do {
    bool redundant = false;
    if (!every) {
      // A sample: each run takes a random awake host at each choice.
      choices.clear();
      pick_ = [&random](std::size_t options) { return random() % options; };
    }
    ASSERT_TRUE(Play(choices, scenario, vista, redundant))
        << scenario.name << ": a host waited on something that a host waiting at a call "
        << "to the world held, order " << Describe(choices);
    if (redundant) {
      ++redundantRuns;
      continue;
    }
    ++interleavings;
    steps = std::max(steps, choices.size());
    ExpectWhole(scenario, vista, Describe(choices));
    if (HasFailure()) return;
  } while (every ? Next(choices) : interleavings < kSampledInterleavings);
  std::printf(
      "%s, Task Scheduler %s: %d interleavings of up to %zu steps of two hosts played (%s), "
      "each standing for those that differ from it by swaps of independent steps; %d runs "
      "cut short as such\n",
      scenario.name, vista ? "2.0" : "1.0", interleavings, steps, every ? "all" : "a sample",
      redundantRuns);
  EXPECT_GT(interleavings, 1);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, HostInterleavingsOf,
                         ::testing::Combine(::testing::Range(0, 3), ::testing::Bool()));

}  // namespace

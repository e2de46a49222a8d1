// The file target across real processes: shared lines, roll-over under load, a writer killed
// while it holds the log's mutex, and time stamps of a process in a fixed time zone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "log/LogTarget.h"
#include "log/LogTestSupport.h"
#include "platform/FileSystem.h"

namespace {

using logtest::DecodeLines;
using logtest::SplitFields;
using testsupport::ChildProcess;
using testsupport::ListFolder;
using testsupport::ProgramPath;
using testsupport::ReadFileBytes;

const std::string kMark = "\xFF\xFE";
// The length 4 is needed because the literal contains zero bytes; without it the string would end
// after the carriage return.
const std::string kLineEnd = std::string("\r\0\n\0", 4);

// The child processes report their progress by creating files, which this polls for every 10 ms.
// The steady clock keeps a change of the system time from altering the 30 second limit, and a
// false result lets the caller fail instead of hanging.
bool WaitForFile(const std::string& path) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!PathExists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The message is the last field of a line, so the columns before it do not matter here.
std::vector<std::string> MessagesOf(const std::string& path) {
  std::vector<std::string> messages;
  for (const auto& line : DecodeLines(ReadFileBytes(path)))
    messages.push_back(SplitFields(line).back());
  return messages;
}

// The member order matters: environment_ is built from the path of temp_, so temp_ must come
// first. Destruction runs in reverse, which ends the environment while the folder object still
// exists.
class LogProcessesTest : public ::testing::Test {
 protected:
  LogProcessesTest() : environment_(temp_.Path()) {}
  testsupport::TempFolder temp_;
  testsupport::TempFolder logs_;
  logtest::ScopedTempEnvironment environment_;
};

TEST_F(LogProcessesTest, ConcurrentWritersKeepEveryLineWholeAcrossARollOver) {
  const std::string name = "tavrin-log-processes.log";
  const int kChildren = 6;
  // At 2 seconds a line, 3000 lines span 6000 seconds of log time, which is more than one hour and
  // less than two.
  const long kLines = 3000;
  // Two seconds of log time a line: each writer's first hourly size check comes after 1800
  // lines; the log is filled close to the limit, so the first such check rolls it over.
  const long kStepMs = 2000;

  // Each filler line takes 56 bytes (26 characters of two bytes and the line end), so the loop
  // stops with 50000 to 50055 bytes left below the limit. The 60 letters in each child line alone
  // take 120 bytes, so 1800 lines of a single writer add over 216000 bytes and pass the limit
  // before its first check.
  std::string filled = kMark;
  const std::string filler = logtest::WideBytes(u"filler line of a large log") + kLineEnd;
  long fillers = 0;
  while (filled.size() + filler.size() <= static_cast<std::size_t>(hask::kRollOverBytes) - 50000) {
    filled += filler;
    ++fillers;
  }
  testsupport::WriteFileBytes(logs_.File(name), filled);

  uint64_t base = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int id = 0; id < kChildren; ++id) {
    children.push_back(std::make_unique<ChildProcess>(
        ProgramPath("tavrin_child_log"),
        std::vector<std::string>{"write", logs_.Path(), name, std::to_string(id),
                                 std::to_string(kLines), std::to_string(base),
                                 std::to_string(kStepMs)}));
    ASSERT_TRUE(children.back()->Started());
  }
  // Waiting begins only after all the children have been started; waiting inside the loop above
  // would run them one after another and test no concurrency.
  for (auto& child : children) EXPECT_EQ(child->Wait(), 0);

  const std::regex datedName("tavrin-log-processes " + logtest::DatedStampPattern() + "\\.log");
  // The back-reference demands one letter 60 times in a row, so a line cut short or mixed with
  // another writer's text does not match.
  const std::regex childLine(R"(child (\d+) line (\d+) ([a-z])\3{59})");
  std::map<std::pair<int, long>, int> seen;
  // The tallies run over the log and its dated copies together, since the roll-over can leave a
  // line in either. A lost line lowers them and a line kept in both files raises them.
  long fillersSeen = 0;
  long other = 0;
  int datedFiles = 0;
  for (const auto& file : ListFolder(logs_.Path())) {
    if (file != name) {
      ASSERT_TRUE(std::regex_match(file, datedName)) << file;
      ++datedFiles;
    }
    std::string bytes = ReadFileBytes(logs_.File(file));
    EXPECT_EQ(bytes.substr(0, 2), kMark) << file;
    for (const auto& line : DecodeLines(bytes)) {
      // Fillers are bare text without columns, so they must be counted before the line is split
      // and checked for ten fields.
      if (line == u"filler line of a large log") {
        ++fillersSeen;
        continue;
      }
      auto fields = SplitFields(line);
      std::smatch match;
      // Ten fields are the time stamp, the level, six columns, the thread and the message, which
      // puts the message at index 9.
      if (fields.size() != 10 || fields[1] != "[INFO]" ||
          !std::regex_match(fields[9], match, childLine)) {
        ++other;
        ADD_FAILURE() << "torn or foreign line in " << file << ": " << logtest::Narrow(line);
        continue;
      }
      long index = std::stol(match[2]);
      EXPECT_EQ(match[3].str()[0], static_cast<char>('a' + index % 26));
      ++seen[{std::stoi(match[1]), index}];
    }
  }
  EXPECT_GE(datedFiles, 1);
  EXPECT_EQ(fillersSeen, fillers);
  EXPECT_EQ(other, 0);
  // 6 writers of 3000 lines make 18000 distinct pairs. Together with the bounds and the count of 1
  // checked below, this proves that each line arrived exactly once.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kChildren * kLines));
  for (const auto& [key, count] : seen) {
    EXPECT_EQ(count, 1) << "child " << key.first << " line " << key.second;
    EXPECT_LT(key.first, kChildren);
    EXPECT_LT(key.second, kLines);
  }
}

TEST_F(LogProcessesTest, WriterAfterAKilledHolderWritesAndNobodyIsLeftWaiting) {
  const std::string name = "tavrin-log-kill-waiter.log";
  ChildProcess holder(ProgramPath("tavrin_child_log"),
                      {"hold", logs_.Path(), name, logs_.File("held")});
  ASSERT_TRUE(holder.Started());
  // The holder must own the mutex before the waiter starts, or the waiter could get in first and
  // never block.
  ASSERT_TRUE(WaitForFile(logs_.File("held")));

  // This writer blocks in opening its log until the holder dies.
  ChildProcess waiter(ProgramPath("tavrin_child_log"), {"start-and-write", logs_.Path(), name,
                                                        logs_.File("waiting"), "waiter line"});
  ASSERT_TRUE(waiter.Started());
  ASSERT_TRUE(WaitForFile(logs_.File("waiting")));
  // The pause gives a writer that wrongly did not block the time to write its line, which the
  // check below would then find.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(MessagesOf(logs_.File(name)), std::vector<std::string>{});

  holder.Kill();
  // A non-zero exit code shows that the holder was cut off and did not end normally.
  EXPECT_NE(holder.Wait(), 0);
  EXPECT_EQ(waiter.Wait(), 0);

  // This target needs the same mutex, so its line following the waiter's shows that the waiter let
  // go of it.
  hask::LogTargetDefault target(u"UPDATER");
  ASSERT_TRUE(target.SetLogFile(Utf8ToWide(name).c_str(), Utf8ToWide(logs_.Path()).c_str()));
  ASSERT_TRUE(target.Start());
  target.Write(hask::kLevelInfo, u"", u"UPDATER", u"NOTIFIER", u"", u"", u"", u"parent line",
               nullptr, 0);
  EXPECT_EQ(MessagesOf(logs_.File(name)), (std::vector<std::string>{"waiter line", "parent line"}));
}

TEST_F(LogProcessesTest, AbandonedWaitDropsThatLineAndLeavesTheMutexFree) {
  const std::string name = "tavrin-log-kill-drop.log";
  hask::LogTargetDefault target(u"UPDATER");
  ASSERT_TRUE(target.SetLogFile(Utf8ToWide(name).c_str(), Utf8ToWide(logs_.Path()).c_str()));
  // The target has to be started before the holder exists, so that its first meeting with the
  // abandoned mutex is in Write and not in opening the log.
  ASSERT_TRUE(target.Start());

  // The holder logs to a file of the same name in another folder: the mutex is the same.
  ChildProcess holder(ProgramPath("tavrin_child_log"),
                      {"hold", temp_.Path(), name, logs_.File("held")});
  ASSERT_TRUE(holder.Started());
  ASSERT_TRUE(WaitForFile(logs_.File("held")));
  holder.Kill();
  // Until the holder is really gone it still owns the mutex, so the write must not come before
  // this wait.
  holder.Wait();

  auto write = [&](const char16_t* message) {
    target.Write(hask::kLevelInfo, u"", u"UPDATER", u"NOTIFIER", u"", u"", u"", message, nullptr,
                 0);
  };
  // This line is missing from the messages expected at the end, because the wait that finds the
  // mutex abandoned gives up its line.
  write(u"met the abandoned mutex");
  // Neither this process nor anyone else holds the mutex now.
  ChildProcess other(ProgramPath("tavrin_child_log"),
                     {"start-and-write", logs_.Path(), name, logs_.File("other"), "other line"});
  EXPECT_EQ(other.Wait(), 0);
  write(u"next line");
  EXPECT_EQ(MessagesOf(logs_.File(name)), (std::vector<std::string>{"other line", "next line"}));
}

TEST_F(LogProcessesTest, WritersStartingTogetherOnANewLogAllStart) {
  const std::string name = "tavrin-log-first-start.log";
  const int kWriters = 8;
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int id = 0; id < kWriters; ++id) {
    // The ready and go files lie in temp_, so that the listing of logs_ below can demand the log
    // as its only file.
    children.push_back(std::make_unique<ChildProcess>(
        ProgramPath("tavrin_child_log"),
        std::vector<std::string>{"start-on", logs_.Path(), name,
                                 temp_.File("ready" + std::to_string(id)), temp_.File("go"),
                                 "writer " + std::to_string(id)}));
  }
  for (int id = 0; id < kWriters; ++id)
    ASSERT_TRUE(WaitForFile(temp_.File("ready" + std::to_string(id))));
  // Creating this file only after all eight writers have reported ready makes them race for the
  // creation of the log.
  testsupport::WriteFileBytes(temp_.File("go"), "");
  for (auto& child : children) EXPECT_EQ(child->Wait(), 0);
  // Every line once, all in the one log: no writer set aside the log another had just made.
  EXPECT_EQ(ListFolder(logs_.Path()), std::vector<std::string>{name});
  std::map<std::string, int> seen;
  for (const auto& message : MessagesOf(logs_.File(name))) ++seen[message];
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kWriters));
  for (const auto& [message, count] : seen) EXPECT_EQ(count, 1) << message;
}

TEST_F(LogProcessesTest, AWriterFindingALogAnotherIsStillCreatingWaitsAndSetsNothingAside) {
  const std::string name = "tavrin-log-being-created.log";
  // Another writer holds the log's mutex and has created the file, its mark not yet written.
  ChildProcess creator(ProgramPath("tavrin_child_mutex"), {name, "hold", temp_.File("held")});
  ASSERT_TRUE(creator.Started());
  ASSERT_TRUE(WaitForFile(temp_.File("held")));
  // An empty file does not count as a UTF-16 log. A target that looked at it without waiting for
  // the mutex would set it aside, and the folder would then hold a second file.
  testsupport::WriteFileBytes(logs_.File(name), "");

  hask::LogTargetDefault target(u"UPDATER");
  bool started = false;
  // Opening the log blocks on the mutex, so it needs a thread of its own while this one plays the
  // creator. The started flag is read only after join, which makes the access free of a race.
  std::thread starter([&] {
    started = target.SetLogFile(Utf8ToWide(name).c_str(), Utf8ToWide(logs_.Path()).c_str()) &&
              target.Start();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The mark must be in place before the kill, because the kill is what lets the waiting target go
  // on and look at the file.
  testsupport::WriteFileBytes(logs_.File(name), kMark);
  creator.Kill();
  creator.Wait();
  starter.join();
  ASSERT_TRUE(started);
  target.Write(hask::kLevelInfo, u"", u"UPDATER", u"NOTIFIER", u"", u"", u"", u"after the mark",
               nullptr, 0);
  EXPECT_EQ(ListFolder(logs_.Path()), std::vector<std::string>{name});
  EXPECT_EQ(MessagesOf(logs_.File(name)), std::vector<std::string>{"after the mark"});
  const std::string bytes = ReadFileBytes(logs_.File(name));
  EXPECT_EQ(bytes.substr(0, 2), kMark);
  EXPECT_NE(bytes.substr(2, 2), kMark);  // the creator's mark, and no second one
}

TEST_F(LogProcessesTest, TimeStampsShowTheLocalTimeOfTheWriter) {
  const std::string name = "stamps.log";
  const char* old = std::getenv("TZ");
  // Copied because the pointer from getenv may no longer be valid once the environment changes.
  std::string saved = old ? old : "";
  // The variable must be set before the child starts, since a process gets its environment at its
  // creation. POSIX counts the offset westwards, so -9 means nine hours ahead of UTC.
  testsupport::SetEnvironment("TZ", "JST-9");  // POSIX form: Wine's runtime reads no other
  ChildProcess child(ProgramPath("tavrin_child_log"),
                     {"times", logs_.Path(), name, "1500", "5", "1700000000123"});
  int exitCode = child.Wait();
  // Restored before the assertion, because a failing ASSERT leaves the test at once and later
  // tests would run with the changed zone.
  testsupport::SetEnvironment("TZ", saved);
  ASSERT_EQ(exitCode, 0);

  auto lines = DecodeLines(ReadFileBytes(logs_.File(name)));
  ASSERT_EQ(lines.size(), 3u);
  // The month comes first and the milliseconds last. 1700000000123 ms is 14 November 2023,
  // 22:13:20.123 UTC; nine hours more give 07:13:20:123 on the 15th. The lines keep the order of
  // the arguments although the second time is earlier than the first.
  const char* expected[3] = {"01/01/70 09:00:01:500", "01/01/70 09:00:00:005",
                             "11/15/23 07:13:20:123"};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(SplitFields(lines[i])[0], expected[i]);
}

}  // namespace

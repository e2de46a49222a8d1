/*
 * Tests the file log target within one process by reading back the files it leaves: byte order
 * mark, line layout, level filter, printf expansion, roll-over, switch files and the choice of
 * path, along with the helpers for dated names and copying. A typical test prepares a log in
 * logs_, lets MakeTarget point a target at it, starts the target, sends lines with WriteLine and
 * decodes the file after stopping or destroying the target. Where time matters it is passed to
 * Write in milliseconds, so an hour of log time takes no real waiting.
 */
#include "log/LogTarget.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <ctime>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "log/LogTestSupport.h"
#include "platform/FileSystem.h"

namespace {

using logtest::DecodeLines;
using logtest::Narrow;
using logtest::SplitFields;
using testsupport::ListFolder;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

const std::string kMark = "\xFF\xFE";
const std::string kLineEnd = std::string("\r\0\n\0", 4);

// The library's temporary folder points at temp_; logs go to logs_.
class LogTargetTest : public ::testing::Test {
 protected:
  LogTargetTest() : environment_(temp_.Path()) {}

  // SetLogFile already creates the log, or sets an unsuitable one aside, so a test that needs old
  // contents must write them before calling this. The unique_ptr lets a test destroy the target
  // with reset() before it reads the file.
  std::unique_ptr<hask::LogTargetDefault> MakeTarget(const char16_t* fileName = u"kroun.log") {
    auto target = std::make_unique<hask::LogTargetDefault>(u"UPDATER");
    target->SetLogFile(fileName, Utf8ToWide(logs_.Path()).c_str());
    return target;
  }

  static void WriteLine(hask::LogTargetDefault& target, const std::string& message,
                        int level = hask::kLevelInfo, uint64_t time = 0) {
    WideString wide = Utf8ToWide(message);
    target.Write(level, u"", u"UPDATER", u"NOTIFIER", u"", u"", u"", wide.c_str(), nullptr, time);
  }

  // The messages of the lines in a log file, in order.
  static std::vector<std::string> Messages(const std::string& path) {
    std::vector<std::string> messages;
    for (const auto& line : DecodeLines(ReadFileBytes(path))) {
      messages.push_back(SplitFields(line).back());
    }
    return messages;
  }

  std::string LogPath() const { return logs_.File("kroun.log"); }

  // The environment is built from the path of temp_, so temp_ must be declared before it; it is
  // also destroyed after it.
  testsupport::TempFolder temp_;
  testsupport::TempFolder logs_;
  logtest::ScopedTempEnvironment environment_;
};

// The names that a dated copy of kroun.log may have been given between two moments.
bool IsDatedNameOfNow(const std::string& name, std::time_t before, std::time_t after) {
  // time() may trail the clock that names the files by a tick: allow a second either side.
  for (std::time_t t = before - 1; t <= after + 1; ++t) {
    // The stamp is local time to the second, so trying one name for each second covers the range:
    // before = 100 and after = 102 try 99 to 103.
    if (name == "kroun " + logtest::DatedStampOf(*std::localtime(&t)) + ".log") return true;
  }
  return false;
}

TEST_F(LogTargetTest, NewLogStartsWithMarkAndLaterStartsAddNone) {
  auto first = MakeTarget();
  EXPECT_EQ(ReadFileBytes(LogPath()), kMark);  // SetLogFile creates the file and closes it
  ASSERT_TRUE(first->Start());
  WriteLine(*first, "first");
  first->Stop();
  auto second = MakeTarget();
  ASSERT_TRUE(second->Start());
  WriteLine(*second, "second");
  second.reset();

  std::string bytes = ReadFileBytes(LogPath());
  EXPECT_EQ(bytes.substr(0, 2), kMark);
  // The search starts behind the leading mark, so a hit would mean that the second start wrote
  // another one.
  EXPECT_EQ(bytes.find(kMark, 2), std::string::npos);
  EXPECT_EQ(bytes.substr(bytes.size() - 4), kLineEnd);
  // Every byte after the mark belongs to a line that ends in CR LF.
  auto lines = DecodeLines(bytes);
  // The count starts with the 2 bytes of the mark and adds two bytes for each UTF-16 unit and four
  // for CR LF, so a line of 10 units adds 24. Any stray byte between lines would break the
  // equality.
  std::size_t total = 2;
  for (const auto& line : lines) total += 2 * line.size() + 4;
  EXPECT_EQ(total, bytes.size());
  EXPECT_EQ(Messages(LogPath()), (std::vector<std::string>{"first", "second"}));
}

TEST_F(LogTargetTest, LineLayoutOfTheFacadeFieldsReadsBackFromTheFile) {
  auto target = MakeTarget();
  ASSERT_TRUE(target->Start());
  // The UTF-8 input holds the euro sign in three bytes and an emoji in four; the emoji lies beyond
  // U+FFFF and becomes a surrogate pair in the file.
  WriteLine(*target, "hello \xE2\x82\xAC \xF0\x9F\x98\x80", hask::kLevelInfo, 1500);
  // Null columns must read back like empty ones: the separators stay, so the later fields keep
  // their positions.
  target->Write(hask::kLevelError, nullptr, u"UPDATER", u"NOTIFIER", nullptr, nullptr, nullptr,
                u"null fields", nullptr, 1500);
  // The message ends at its first zero, so nothing of the text behind it may reach the file.
  target->Write(hask::kLevelInfo, u"", u"", u"", u"", u"", u"", u"cut\0 after the zero", nullptr,
                1500);
  target.reset();

  // The lines were written on this same thread, so its id text is the one they must carry.
  std::string thread = Narrow(hask::ThreadIdText());
  ASSERT_FALSE(thread.empty());
  EXPECT_EQ(thread.find_first_not_of("0123456789"), std::string::npos);
  // A second target formats the same 1500 ms, which keeps the expected stamp right in whatever
  // time zone the test runs.
  hask::LogTargetDefault stamper(u"stamper");
  WideString stamp;
  stamper.FormatTimestamp(1500, stamp);

  auto lines = DecodeLines(ReadFileBytes(LogPath()));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], stamp + u" | [INFO] |  | UPDATER | NOTIFIER |  |  |  | " +
                          Utf8ToWide(thread) + u" | hello \u20AC \U0001F600");
  EXPECT_EQ(lines[1], stamp + u" | [ERROR] |  | UPDATER | NOTIFIER |  |  |  | " +
                          Utf8ToWide(thread) + u" | null fields");
  EXPECT_EQ(SplitFields(lines[2]).back(), "cut");
}

TEST_F(LogTargetTest, DropsLinesBelowItsLevelAndAfterStop) {
  auto target = MakeTarget();
  ASSERT_TRUE(target->Start());
  EXPECT_EQ(target->Level(), hask::kLevelInfo);
  WriteLine(*target, "debug", hask::kLevelDebug);
  WriteLine(*target, "info", hask::kLevelInfo);
  WriteLine(*target, "warn", hask::kLevelWarn);
  EXPECT_TRUE(target->Stop());
  // A fatal line would pass the level check, so only the stop can keep it out of the log.
  WriteLine(*target, "stopped", hask::kLevelFatal);
  EXPECT_EQ(Messages(LogPath()), (std::vector<std::string>{"info", "warn"}));
}

// Write and WriteNarrow take a pointer to a va_list, which only a variadic function can supply.
// The list is used for one call and ended here, because it could not be read a second time without
// a copy.
void Expand(hask::LogTargetDefault& target, bool narrow, const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (narrow) {
    // The fifth column carries a non-ASCII letter to show that narrow columns are read as UTF-8;
    // it comes back as field 6, behind the stamp, the level and four columns. The null sixth
    // column must come back empty.
    target.WriteNarrow(hask::kLevelInfo, u"", u"UPDATER", u"NOTIFIER", u"", "f\xC3\xBCnf", nullptr,
                       format, &args, 0);
  } else {
    WideString wide = Utf8ToWide(format);
    target.Write(hask::kLevelInfo, u"", u"UPDATER", u"NOTIFIER", u"", u"", u"", wide.c_str(), &args,
                 0);
  }
  va_end(args);
}

TEST_F(LogTargetTest, ExpandsPrintfArgumentsAndCutsLongResults) {
  auto target = MakeTarget();
  ASSERT_TRUE(target->Start());
  Expand(*target, /*narrow=*/true, "%d of %s", 3, "seven");
  Expand(*target, /*narrow=*/false, "%d items, %u left", 7, 2u);
  std::string longText(5000, 'x');
  Expand(*target, /*narrow=*/true, "%s", longText.c_str());
  // The format yields "1", then the 2 padded with zeros to 4999 places, 5000 characters in all.
  // The cut to 4094 leaves the 1 and 4093 zeros and loses the final 2.
  Expand(*target, /*narrow=*/false, "%d%04999d", 1, 2);
  target.reset();

  auto lines = DecodeLines(ReadFileBytes(LogPath()));
  ASSERT_EQ(lines.size(), 4u);
  auto narrowFields = SplitFields(lines[0]);
  EXPECT_EQ(narrowFields[6], "f\xC3\xBCnf");
  EXPECT_EQ(narrowFields[7], "");
  EXPECT_EQ(narrowFields.back(), "3 of seven");
  EXPECT_EQ(SplitFields(lines[1]).back(), "7 items, 2 left");
  EXPECT_EQ(SplitFields(lines[2]).back(), std::string(4094, 'x'));
  EXPECT_EQ(SplitFields(lines[3]).back(), "1" + std::string(4093, '0'));
}

TEST_F(LogTargetTest, LogWithoutUtf16MarkIsSetAsideUnderItsDatedName) {
  WriteFileBytes(LogPath(), "plain UTF-8 text\n");
  // The two times enclose only MakeTarget, since SetLogFile is the call that renames the old log.
  std::time_t before = std::time(nullptr);
  auto target = MakeTarget();
  std::time_t after = std::time(nullptr);
  ASSERT_TRUE(target->IsEnabled());
  ASSERT_TRUE(target->Start());
  WriteLine(*target, "fresh");
  target.reset();

  auto names = ListFolder(logs_.Path());
  ASSERT_EQ(names.size(), 2u);
  // Picks whichever name is not the log's own, so the order of the listing does not matter.
  std::string dated = names[0] == "kroun.log" ? names[1] : names[0];
  EXPECT_TRUE(IsDatedNameOfNow(dated, before, after)) << dated;
  EXPECT_EQ(ReadFileBytes(logs_.File(dated)), "plain UTF-8 text\n");
  EXPECT_EQ(ReadFileBytes(LogPath()).substr(0, 2), kMark);
  EXPECT_EQ(Messages(LogPath()), std::vector<std::string>{"fresh"});
}

TEST_F(LogTargetTest, EmptyLogCountsAsNotWide) {
  struct Case {
    std::string content;
    bool wide;
  };
  // Both UTF-16 marks count, FF FE as well as FE FF. Half a mark, the UTF-8 mark and plain text do
  // not.
  const Case cases[] = {{"", false},
                        {"\xFF", false},
                        {"\xFF\xFE", true},
                        {"\xFE\xFF\x00x", true},
                        {"\xEF\xBB\xBFx", false},
                        {"ab", false}};
  // Made once before the loop: IsWideFile must look at the file anew on each call, not remember
  // what it saw when the log was set.
  auto target = MakeTarget();
  for (const Case& c : cases) {
    WriteFileBytes(LogPath(), c.content);
    EXPECT_EQ(target->IsWideFile(), c.wide) << testing::PrintToString(c.content);
  }
  RemoveFile(LogPath());
  EXPECT_TRUE(target->IsWideFile());  // a missing file is fine to create
}

TEST_F(LogTargetTest, LogWhoseDatedNameIsTakenIsAppendedToAsItIs) {
  const std::string original = "plain UTF-8 text\n";
  // The dated name is to the second: retry when the clock ticks in between.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Clears what an earlier attempt left behind, as the count of two files at the end would
    // otherwise be wrong.
    for (const auto& name : ListFolder(logs_.Path())) RemoveFile(logs_.File(name));
    WriteFileBytes(LogPath(), original);
    // Occupies the name that MakeTarget is about to want, so the old log cannot be moved there.
    std::string taken = WideToUtf8(hask::MakeDatedName(Utf8ToWide(LogPath())));
    WriteFileBytes(taken, "taken");
    auto target = MakeTarget();
    ASSERT_TRUE(target->Start());
    WriteLine(*target, "appended");
    target.reset();
    // If the stamp has changed by now, the target may have found a free name and moved the log, so
    // this attempt proves nothing either way.
    if (taken != WideToUtf8(hask::MakeDatedName(Utf8ToWide(LogPath())))) continue;

    EXPECT_EQ(ReadFileBytes(taken), "taken");
    std::string bytes = ReadFileBytes(LogPath());
    ASSERT_EQ(bytes.substr(0, original.size()), original);
    // The old text is 17 bytes long, so the appended UTF-16 begins at an odd offset. Decoding has
    // to start right behind the text or the byte pairs would be split wrongly.
    auto lines = DecodeLines(bytes.substr(original.size()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(SplitFields(lines[0]).back(), "appended");
    EXPECT_EQ(ListFolder(logs_.Path()).size(), 2u);
    return;
  }
  FAIL() << "the clock kept moving on";
}

// A log of the given size: the mark, then lines of filler, then single bytes to make up the size.
std::string FilledLog(std::size_t size) {
  std::string bytes = kMark;
  const std::string line = logtest::WideBytes(u"filler line of a large log") + kLineEnd;
  while (bytes.size() + line.size() <= size) bytes += line;
  // With lines of 56 bytes at most 55 bytes are left to fill. The size must be at least the 2
  // bytes of the mark, or the unsigned subtraction would wrap around.
  bytes.append(size - bytes.size(), 'z');
  return bytes;
}

TEST_F(LogTargetTest, RollsOverAtStartFromExactlyTenMebibytes) {
  struct Case {
    std::size_t size;
    bool rolls;
  };
  // The limit itself already rolls the log over, while one byte less does not.
  const Case cases[] = {{hask::kRollOverBytes - 1, false}, {hask::kRollOverBytes, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    for (const auto& name : ListFolder(logs_.Path())) RemoveFile(logs_.File(name));
    const std::string filled = FilledLog(c.size);
    WriteFileBytes(LogPath(), filled);
    std::time_t before = std::time(nullptr);
    auto target = MakeTarget();
    ASSERT_TRUE(target->Start());
    // Taken after Start, so that the two times enclose the roll-over whether it happens in
    // SetLogFile or in Start.
    std::time_t after = std::time(nullptr);
    WriteLine(*target, "after the check");
    target.reset();

    auto names = ListFolder(logs_.Path());
    std::string bytes = ReadFileBytes(LogPath());
    if (!c.rolls) {
      EXPECT_EQ(names, std::vector<std::string>{"kroun.log"});
      // Only the front is compared, because the new line has been appended behind the old
      // contents.
      ASSERT_EQ(bytes.substr(0, filled.size()), filled);
      continue;
    }
    ASSERT_EQ(names.size(), 2u);
    std::string dated = names[0] == "kroun.log" ? names[1] : names[0];
    EXPECT_TRUE(IsDatedNameOfNow(dated, before, after)) << dated;
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of log.
    EXPECT_TRUE(ReadFileBytes(logs_.File(dated)) == filled);
    // The emptied log keeps its mark and takes the new lines.
    EXPECT_EQ(bytes.substr(0, 2), kMark);
    EXPECT_EQ(Messages(LogPath()), std::vector<std::string>{"after the check"});
  }
}

TEST_F(LogTargetTest, ChecksTheSizeOnceAnHourOfLogTime) {
  auto target = MakeTarget();
  ASSERT_TRUE(target->Start());
  // LastSizeCheck is in seconds and Write takes milliseconds, hence the factor of 1000.
  const uint64_t start = static_cast<uint64_t>(target->LastSizeCheck()) * 1000;
  WriteLine(*target, "small", hask::kLevelInfo, start);
  {
    // Another writer makes the log large behind this target's back.
    platform::LogFile other;
    ASSERT_TRUE(other.Open(LogPath(), platform::FileAccess::Write, platform::FileSharing::ReadWrite,
                           platform::FileCreation::OpenExisting));
    ASSERT_TRUE(other.SeekToEnd());
    // The filler goes behind existing contents, so its own mark is dropped. The log already holds
    // a mark and a line, so the total still exceeds the limit.
    std::string filler = FilledLog(hask::kRollOverBytes).substr(2);
    ASSERT_TRUE(other.Write(filler.data(), filler.size()));
  }

  WriteLine(*target, "59:59 later", hask::kLevelInfo, start + 3599 * 1000);
  WriteLine(*target, "an hour later", hask::kLevelInfo, start + 3600 * 1000);
  EXPECT_EQ(ListFolder(logs_.Path()).size(), 1u);  // checks so far saw less than an hour
  // The check comes before the line is written and goes by the time of the line before it. Here it
  // sees 3600 seconds, rolls the log over and records start + 3600, not 3601; the new line then
  // lands alone in the emptied log.
  WriteLine(*target, "after the roll-over", hask::kLevelInfo, start + 3601 * 1000);
  EXPECT_EQ(target->LastSizeCheck(), static_cast<int64_t>(start / 1000 + 3600));
  target.reset();

  EXPECT_EQ(ListFolder(logs_.Path()).size(), 2u);
  EXPECT_EQ(Messages(LogPath()), std::vector<std::string>{"after the roll-over"});
}

TEST_F(LogTargetTest, SwitchFilesLowerTheLevel) {
  struct Case {
    std::vector<std::string> files;
    int requested;
    int expected;
  };
  // A trace switch sets 10 outright, even over a requested 0. A debug switch only caps the level
  // at 20: 30 becomes 20, but 10 and 0 stay. HASK is looked up before trel, and trace wins over
  // debug for the same name.
  const Case cases[] = {
      {{}, 30, 30},
      {{"HASK.trace"}, 30, 10},
      {{"HASK.trace"}, 0, 10},  // whatever was requested
      {{"HASK.trace", "HASK.debug"}, 30, 10},
      {{"HASK.debug"}, 30, 20},
      {{"HASK.debug"}, 10, 10},
      {{"HASK.debug", "trel.trace"}, 30, 20},  // the first switch found decides
      {{"trel.trace"}, 30, 10},
      {{"trel.trace", "trel.debug"}, 40, 10},
      {{"trel.debug"}, 30, 20},
      {{"trel.debug"}, 0, 0},
      {{"kroun.trace", "kroun.debug"}, 30, 30},  // named after the file name at the time
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.files) + " requested " + std::to_string(c.requested));
    // The files must exist before SetLevel is called, and they lie in temp_ because that is where
    // the library looks for them.
    for (const auto& name : c.files) WriteFileBytes(temp_.File(name), "");
    hask::LogTargetDefault target(u"UPDATER");
    target.SetLevel(c.requested);
    EXPECT_EQ(target.Level(), c.expected);
    for (const auto& name : c.files) RemoveFile(temp_.File(name));
  }
}

TEST_F(LogTargetTest, SwitchFileIsNamedAfterTheCurrentFileName) {
  WriteFileBytes(temp_.File("kroun.debug"), "");
  // MakeTarget must come before SetLevel: with the file name set to kroun.log, kroun.debug becomes
  // a switch, which it was not in the last case of the test above.
  auto target = MakeTarget();
  target->SetLevel(30);
  EXPECT_EQ(target->Level(), 20);
}

TEST_F(LogTargetTest, FileNameWithFolderPartDisablesTheTarget) {
  // The second name has no backslash, yet its drive prefix would still lead out of the given
  // folder, so a colon must be refused as well.
  for (const char16_t* name : {u"sub\\kroun.log", u"C:kroun.log"}) {
    auto target = std::make_unique<hask::LogTargetDefault>(u"UPDATER");
    EXPECT_FALSE(target->SetLogFile(name, Utf8ToWide(logs_.Path()).c_str()));
    EXPECT_FALSE(target->IsEnabled());
    EXPECT_FALSE(target->Start());
    EXPECT_FALSE(target->IsStarted());
    // A later bare name enables it again.
    EXPECT_TRUE(target->SetLogFile(u"kroun.log", Utf8ToWide(logs_.Path()).c_str()));
    EXPECT_TRUE(target->Start());
  }
}

TEST_F(LogTargetTest, PathTooLongForTheBuffersDisablesTheTarget) {
  // The long folder and "\kroun.log" add 261 characters to the path of logs_, more than the 260 of
  // Windows' MAX_PATH by themselves. The folder name alone stays below the usual limit of 255, so
  // it is the total length that counts.
  std::string folder = logs_.Path() + "\\" + std::string(250, 'd');
  hask::LogTargetDefault target(u"UPDATER");
  EXPECT_FALSE(target.SetLogFile(u"kroun.log", Utf8ToWide(folder).c_str()));
  EXPECT_FALSE(target.Start());
}

TEST_F(LogTargetTest, RelativeFolderWritesNoLogAndMakesNothingInTheWorkingFolder) {
  testsupport::TempFolder working;
  // Declared after working and therefore destroyed before it, so the folder object outlives the
  // stay in it.
  testsupport::ScopedCurrentFolder inside(working.Path());
  for (const char16_t* folder : {u"logs", u"logs\\sub", u".\\logs"}) {
    SCOPED_TRACE(Narrow(folder));
    hask::LogTargetDefault target(u"UPDATER");
    EXPECT_FALSE(target.SetLogFile(u"kroun.log", folder));
    EXPECT_FALSE(target.Start());
    // Writing to a target that did not start must do nothing; the empty listing below shows that
    // no file came of it.
    WriteLine(target, "lost");
  }
  EXPECT_TRUE(ListFolder(working.Path()).empty());
  // Nor does the log fall back to the temporary folder.
  EXPECT_FALSE(PathExists(temp_.File("kroun.log")));
  EXPECT_FALSE(PathExists(temp_.File("HASK.log")));
}

TEST_F(LogTargetTest, FolderWithDotComponentsIsResolvedInTheLogPath) {
  // "up\.." cancels itself and "." drops out, leaving made\below. Neither of these folders exists
  // beforehand, so the target has to create them.
  std::string folder = logs_.File("up\\..\\made\\.\\below");
  hask::LogTargetDefault target(u"UPDATER");
  ASSERT_TRUE(target.SetLogFile(u"kroun.log", Utf8ToWide(folder).c_str()));
  EXPECT_EQ(Narrow(target.FilePath()), logs_.File("made\\below\\kroun.log"));
  ASSERT_TRUE(target.Start());
  WriteLine(target, "resolved");
  target.Stop();
  EXPECT_EQ(Messages(logs_.File("made\\below\\kroun.log")), std::vector<std::string>{"resolved"});
}

TEST_F(LogTargetTest, WithoutSetLogFileLogsToHaskLogInTheTemporaryFolder) {
  std::string missing = temp_.File("missing\\deeper");
  // Overrides the fixture's environment for this test. The folder is missing at two levels, so
  // opening the default log must create both.
  logtest::ScopedTempEnvironment environment(missing);
  hask::LogTargetDefault target(u"UPDATER");
  ASSERT_TRUE(target.Start());
  EXPECT_EQ(Narrow(target.FilePath()), missing + "\\HASK.log");
  WriteLine(target, "default file");
  target.Stop();
  EXPECT_EQ(Messages(missing + "\\HASK.log"), std::vector<std::string>{"default file"});
}

TEST_F(LogTargetTest, SetLogFileWithoutFolderUsesTheTemporaryFolder) {
  hask::LogTargetDefault target(u"UPDATER");
  EXPECT_TRUE(target.SetLogFile(u"other.log", nullptr));
  EXPECT_EQ(ReadFileBytes(temp_.File("other.log")), kMark);
  // A null name keeps the one set before, so the same target moves on to other.log in the new
  // folder.
  EXPECT_TRUE(target.SetLogFile(nullptr, Utf8ToWide(logs_.File("made")).c_str()));
  EXPECT_EQ(Narrow(target.FileName()), "other.log");
  EXPECT_EQ(ReadFileBytes(logs_.File("made\\other.log")), kMark);
}

TEST(LogFiles, DatedNameKeepsFolderAndExtension) {
  std::time_t before = std::time(nullptr);
  std::string dated = WideToUtf8(hask::MakeDatedName(u"C:\\logs\\kroun.log"));
  std::time_t after = std::time(nullptr);
  ASSERT_EQ(dated.substr(0, 8), "C:\\logs\\");
  EXPECT_TRUE(IsDatedNameOfNow(dated.substr(8), before, after)) << dated;
  std::regex shape(logtest::DatedStampPattern());
  EXPECT_TRUE(std::regex_match(WideToUtf8(hask::GetDateTimeStamp()), shape));
  // A name without a dot gets no extension at all, where Windows would add ".exe" for an
  // empty one.
  std::string bare = WideToUtf8(hask::MakeDatedName(u"C:\\logs\\kroun"));
  // The 14 characters are the folder (8), the name (5) and the space before the stamp. The whole
  // rest must match the stamp, which leaves no room for an extension.
  ASSERT_EQ(bare.substr(0, 14), "C:\\logs\\kroun ");
  EXPECT_TRUE(std::regex_match(bare.substr(14), shape)) << bare;
}

TEST_F(LogTargetTest, CopyFileContentsAppendsToTheDestination) {
  // An empty file, whole multiples of 4096 and a size with a remainder (10001 = 2 * 4096 + 1809)
  // cover the edges of a copy that works in blocks.
  for (std::size_t size :
       {std::size_t{0}, std::size_t{4096}, std::size_t{8192}, std::size_t{10001}}) {
    SCOPED_TRACE(size);
    std::string source(size, '\0');
    // The pattern runs through all 256 byte values, among them zeros and line ends: i = 37 gives
    // 259, stored as 3. A copy in text mode would change some of them.
    for (std::size_t i = 0; i < size; ++i) source[i] = static_cast<char>(i * 7);
    WriteFileBytes(logs_.File("source"), source);
    // Written afresh for each size, since the copy appends and earlier rounds would pile up.
    WriteFileBytes(logs_.File("destination"), "kept ");
    EXPECT_TRUE(hask::CopyFileContents(Utf8ToWide(logs_.File("source")),
                                       Utf8ToWide(logs_.File("destination"))));
    EXPECT_TRUE(ReadFileBytes(logs_.File("destination")) == "kept " + source);
    EXPECT_TRUE(ReadFileBytes(logs_.File("source")) == source);
  }
  EXPECT_FALSE(hask::CopyFileContents(Utf8ToWide(logs_.File("missing")),
                                      Utf8ToWide(logs_.File("destination"))));
  // The source still exists from the last round, so the failure is due to the destination: the
  // copy does not create missing folders.
  EXPECT_FALSE(hask::CopyFileContents(Utf8ToWide(logs_.File("source")),
                                      Utf8ToWide(logs_.File("no\\such\\folder"))));
}

}  // namespace

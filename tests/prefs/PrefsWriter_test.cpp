#include "prefs/PrefsWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>

#include "platform/FileReplace.h"
#include "prefs/PrefItems.h"
#include "prefs/PrefsTestSupport.h"
#include "prefs/WideStreams.h"

using prefstest::kDeclaration;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;
using vex::XMLDocumentNode;

namespace {

// A document set up as the preference objects set theirs up: loaded, then locked.
struct LockedDocument {
  LockedDocument(const std::string& file, uint32_t timeoutMs = 3000)
      : lock(file, timeoutMs), prefs("", "Preferences") {
    prefs.Load(file);
    prefs.SetLockPolicy(&lock);
  }
  vex::ResourceLocker lock;
  vex::PrefsWriter prefs;
};

using Names = std::vector<std::string>;

std::string TopNames(const vex::PrefsWriter& prefs) {
  std::string names;
  for (XMLDocumentNode* node : prefs.GetDocument()->GetChildren()) names += node->GetName() + ";";
  return names;
}

class PrefsWriterTest : public ::testing::Test {
 protected:
  int GetInt(vex::PrefsWriter& prefs, const std::string& name) {
    int value = -1;
    EXPECT_TRUE(prefs.GetValue(name, value, -2));
    return value;
  }

  testsupport::TempFolder temp;
  std::string path = temp.File("NovraUpdaterPrefs.dat");
};

}  // namespace

TEST_F(PrefsWriterTest, AMissingFileGetsARootAndTheFirstSaveWritesIt) {
  LockedDocument document(path);
  ASSERT_NE(document.prefs.GetRoot(), nullptr);
  EXPECT_EQ(TopNames(document.prefs), "Preferences;");
  EXPECT_EQ(GetInt(document.prefs, "A"), -2);
  EXPECT_FALSE(PathExists(path));
  ASSERT_TRUE(document.prefs.SetValue("A", 1));
  ASSERT_TRUE(document.prefs.SetValue("B", std::string("x")));
  EXPECT_EQ(ReadFileBytes(path),
            std::string(kDeclaration) + "<Preferences>\n<A>1</A>\n<B>x</B>\n</Preferences>\n");
  EXPECT_EQ(testsupport::ListFolder(temp.Path()), Names{"NovraUpdaterPrefs.dat"});
  int64_t stamp = 0;
  ASSERT_TRUE(GetFileModifiedTime(path, stamp));
  EXPECT_EQ(document.prefs.GetLoadedTime(), static_cast<uint64_t>(stamp));
}

TEST_F(PrefsWriterTest, TheNextHoldSeesAnotherWritersChangesAndADeletedFile) {
  LockedDocument reader(path);
  LockedDocument writer(path);
  ASSERT_TRUE(writer.prefs.SetValue("A", 1));
  EXPECT_EQ(GetInt(reader.prefs, "A"), 1);
  ASSERT_TRUE(writer.prefs.SetValue("A", 2));
  EXPECT_EQ(GetInt(reader.prefs, "A"), 2);
  ASSERT_TRUE(RemoveFile(path));
  EXPECT_EQ(GetInt(reader.prefs, "A"), -2);
  EXPECT_EQ(reader.prefs.GetLoadedTime(), 0u);
  EXPECT_EQ(TopNames(reader.prefs), "Preferences;");
}

TEST_F(PrefsWriterTest, SavesInQuickSuccessionAreAllSeenByTheOtherDocument) {
  // Each save must leave a stamp that the other document has not loaded yet.
  LockedDocument first(path);
  LockedDocument second(path);
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(first.prefs.SetValue("A", i));
    ASSERT_EQ(GetInt(second.prefs, "A"), i);
    ASSERT_TRUE(second.prefs.SetValue("A", i + 1000));
    ASSERT_EQ(GetInt(first.prefs, "A"), i + 1000);
  }
}

TEST_F(PrefsWriterTest, ReloadsWhenTheStampMovedBackwards) {
  LockedDocument document(path);
  ASSERT_TRUE(document.prefs.SetValue("A", 1));
  // Another program writes, and the local clock has gone back an hour meanwhile.
  WriteFileBytes(path, std::string(kDeclaration) + "<Preferences>\n<A>2</A>\n</Preferences>\n");
  int64_t stamp = 0;
  ASSERT_TRUE(GetFileModifiedTime(path, stamp));
  ASSERT_TRUE(testsupport::ShiftFileModifiedTime(
      path, static_cast<int64_t>(document.prefs.GetLoadedTime()) - stamp - 36000000000LL));
  EXPECT_EQ(GetInt(document.prefs, "A"), 2);
}

TEST_F(PrefsWriterTest, AFileThatDoesNotParseIsDeletedOnlyByALoadThatTookTheLock) {
  const std::string broken = "<Preferences><A>1</A>";
  {
    // No lock attached: the file stays and the document has no root.
    WriteFileBytes(path, broken);
    vex::PrefsWriter prefs("", "Preferences");
    prefs.Load(path);
    EXPECT_EQ(prefs.GetRoot(), nullptr);
    EXPECT_EQ(GetInt(prefs, "A"), -2);
    EXPECT_FALSE(prefs.SetValue("A", 3));
    // The replacement has nowhere to go and is destroyed.
    EXPECT_FALSE(prefs.ReplaceElement("A", new XMLDocumentNode("A")));
    EXPECT_EQ(ReadFileBytes(path), broken);
  }
  {
    // The lock held by an enclosing operation: the same.
    vex::ResourceLocker lock(path, 3000);
    vex::PrefsWriter prefs("", "Preferences");
    prefs.SetLockPolicy(&lock);
    ASSERT_TRUE(lock.Lock());
    prefs.Load(path);
    EXPECT_EQ(prefs.GetRoot(), nullptr);
    EXPECT_EQ(ReadFileBytes(path), broken);
    EXPECT_TRUE(lock.Unlock());
    EXPECT_FALSE(lock.IsLocked());
  }
  {
    // A load that takes the lock itself deletes the file and starts empty.
    vex::ResourceLocker lock(path, 3000);
    vex::PrefsWriter prefs("", "Preferences");
    prefs.SetLockPolicy(&lock);
    prefs.Load(path);
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_FALSE(PathExists(path));
    EXPECT_EQ(TopNames(prefs), "Preferences;");
    EXPECT_TRUE(prefs.SetValue("A", 3));
    EXPECT_EQ(GetInt(prefs, "A"), 3);
  }
}

// Unlike a file that does not parse, one that cannot be read is never deleted, not even by a
// load that took the lock itself, and nothing is written over it.
TEST_F(PrefsWriterTest, AFileThatCannotBeReadIsNeverDeletedOrWritten) {
  const std::string stored =
      std::string(kDeclaration) + "<Preferences>\n<A>1</A>\n<Foreign>x</Foreign>\n</Preferences>\n";
  const struct {
    const char* name;
    platform::FileReadFault fault;
    std::size_t afterBytes;
  } cases[] = {
      {"the open is refused", platform::FileReadFault::Open, 0},
      {"the size cannot be had", platform::FileReadFault::Size, 0},
      {"a read fails mid-file", platform::FileReadFault::Read, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(path, stored);
    prefstest::ScopedReadFault fault(path, c.fault, c.afterBytes);
    vex::ResourceLocker lock(path, 3000);
    vex::PrefsWriter prefs("", "Preferences");
    prefs.SetLockPolicy(&lock);
    prefs.Load(path);
    EXPECT_TRUE(prefs.ReadFailed());
    EXPECT_EQ(prefs.GetRoot(), nullptr);
    int value = 42;
    EXPECT_FALSE(prefs.GetValue("A", value, 0));
    EXPECT_EQ(value, 42);
    std::string text = "kept";
    EXPECT_FALSE(prefs.GetValue("Foreign", text, std::string()));
    EXPECT_EQ(text, "kept");
    vex::MapPref<std::string, std::string> map("M");
    map.SetOwner(&prefs);
    std::map<std::string, std::string> entries;
    EXPECT_FALSE(map.Get(entries));
    EXPECT_FALSE(prefs.SetValue("A", 2));
    EXPECT_FALSE(map.Set({{"k", "v"}}));
    EXPECT_FALSE(prefs.Save());
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_EQ(ReadFileBytes(path), stored);
  }
}

// A load that could not read the file is never current: the next hold loads again, also when
// the file's stamp is back at the one loaded before; a file gone meanwhile is an empty one.
TEST_F(PrefsWriterTest, TheNextHoldRetriesALoadThatCouldNotReadTheFile) {
  const std::string one = std::string(kDeclaration) + "<Preferences>\n<A>1</A>\n</Preferences>\n";
  const std::string two = std::string(kDeclaration) + "<Preferences>\n<A>2</A>\n</Preferences>\n";
  WriteFileBytes(path, one);
  LockedDocument document(path);
  ASSERT_EQ(GetInt(document.prefs, "A"), 1);
  const int64_t loaded = static_cast<int64_t>(document.prefs.GetLoadedTime());
  // Another program rewrites the file; the clock has moved on a second.
  WriteFileBytes(path, two);
  int64_t stamp = 0;
  ASSERT_TRUE(GetFileModifiedTime(path, stamp));
  ASSERT_TRUE(testsupport::ShiftFileModifiedTime(path, loaded + 10000000 - stamp));
  {
    prefstest::ScopedReadFault fault(path, platform::FileReadFault::Read, 20);
    int value = 0;
    EXPECT_FALSE(document.prefs.GetValue("A", value, 0));
    EXPECT_TRUE(document.prefs.ReadFailed());
  }
  // The clock goes back: the stamp is the one of the last load that read the file.
  ASSERT_TRUE(GetFileModifiedTime(path, stamp));
  ASSERT_TRUE(testsupport::ShiftFileModifiedTime(path, loaded - stamp));
  ASSERT_TRUE(GetFileModifiedTime(path, stamp));
  ASSERT_EQ(stamp, loaded);
  EXPECT_EQ(GetInt(document.prefs, "A"), 2);

  // A load at the start that could not read a file that is gone by the next hold.
  {
    prefstest::ScopedReadFault fault(path, platform::FileReadFault::Open);
    LockedDocument unread(path);
    EXPECT_TRUE(unread.prefs.ReadFailed());
    ASSERT_TRUE(RemoveFile(path));
    EXPECT_EQ(GetInt(unread.prefs, "A"), -2);
    EXPECT_FALSE(unread.prefs.ReadFailed());
    ASSERT_TRUE(unread.prefs.SetValue("A", 3));
  }
  EXPECT_EQ(ReadFileBytes(path),
            std::string(kDeclaration) + "<Preferences>\n<A>3</A>\n</Preferences>\n");
}

TEST_F(PrefsWriterTest, ResetEmptiesTheMemoryAndResetFileTheFileToo) {
  LockedDocument document(path);
  ASSERT_TRUE(document.prefs.SetValue("A", 1));
  const std::string saved = ReadFileBytes(path);
  const uint64_t stamp = document.prefs.GetLoadedTime();
  document.prefs.Reset();
  EXPECT_EQ(TopNames(document.prefs), "Preferences;");
  XMLDocumentNode* element = reinterpret_cast<XMLDocumentNode*>(1);
  EXPECT_FALSE(document.prefs.LookupElement("A", element));
  EXPECT_EQ(element, nullptr);
  EXPECT_EQ(ReadFileBytes(path), saved);
  EXPECT_EQ(document.prefs.GetLoadedTime(), stamp);

  ASSERT_TRUE(document.prefs.SetValue("B", 2));
  EXPECT_TRUE(document.prefs.LookupElement("B", element));
  EXPECT_EQ(element->GetText(), "2");
  EXPECT_TRUE(document.prefs.ResetFile());
  EXPECT_FALSE(PathExists(path));
  EXPECT_FALSE(document.prefs.LookupElement("B", element));
  EXPECT_FALSE(document.prefs.ResetFile());  // nothing left to delete
  EXPECT_FALSE(document.lock.IsLocked());
}

TEST_F(PrefsWriterTest, AForeignTopElementGetsOurRootBesideIt) {
  WriteFileBytes(path, "<Other><A>1</A></Other>");
  LockedDocument document(path);
  EXPECT_EQ(TopNames(document.prefs), "Other;Preferences;");
  EXPECT_EQ(GetInt(document.prefs, "A"), -2);
}

TEST_F(PrefsWriterTest, SetLockPolicyIsRefusedWhileTheLockIsHeld) {
  LockedDocument document(path);
  vex::ResourceLocker other(temp.File("other.dat"), 3000);
  ASSERT_TRUE(document.prefs.LockAndRefresh());
  EXPECT_FALSE(document.prefs.SetLockPolicy(&other));
  EXPECT_EQ(document.prefs.GetLockPolicy(), &document.lock);
  EXPECT_TRUE(document.lock.Unlock());
  EXPECT_TRUE(document.prefs.SetLockPolicy(&other));
  EXPECT_EQ(document.prefs.GetLockPolicy(), &other);
  EXPECT_TRUE(document.prefs.SetLockPolicy(nullptr));
}

TEST_F(PrefsWriterTest, EveryOperationEndsExactlyTheHoldItTook) {
  LockedDocument document(path);
  vex::PrefsWriter& prefs = document.prefs;
  vex::MapPref<std::string, bool> map("Map");
  map.SetOwner(&prefs);
  std::map<std::string, bool> entries{{"k", true}};
  XMLDocumentNode* element = nullptr;
  int number = 0;
  std::vector<std::pair<const char*, std::function<void()>>> operations = {
      {"SetValue", [&] { EXPECT_TRUE(prefs.SetValue("A", 1)); }},
      {"GetValue", [&] { EXPECT_TRUE(prefs.GetValue("A", number, 0)); }},
      {"LookupElement", [&] { EXPECT_TRUE(prefs.LookupElement("A", element)); }},
      {"ReplaceElement", [&] { EXPECT_TRUE(prefs.ReplaceElement("B", new XMLDocumentNode("B"))); }},
      {"MapPref::Set", [&] { EXPECT_TRUE(map.Set(entries)); }},
      {"MapPref::Get", [&] { EXPECT_TRUE(map.Get(entries)); }},
      {"Save", [&] { EXPECT_TRUE(prefs.Save()); }},
      {"Reset", [&] { prefs.Reset(); }},
      {"Load", [&] { prefs.Load(path); }},
      {"ResetFile", [&] { EXPECT_TRUE(prefs.Save() && prefs.ResetFile()); }},
  };
  for (auto& operation : operations) {
    operation.second();
    EXPECT_FALSE(document.lock.IsLocked()) << operation.first;
    // Inside an enclosing hold the operation takes and ends none of its own.
    ASSERT_TRUE(prefs.LockAndRefresh());
    operation.second();
    EXPECT_TRUE(document.lock.IsLocked()) << operation.first;
    EXPECT_TRUE(document.lock.Unlock()) << operation.first;
    EXPECT_FALSE(document.lock.IsLocked()) << operation.first;
    EXPECT_FALSE(document.lock.Unlock()) << operation.first;
  }
}

namespace {

// The real lock, with a count of what is asked of it.
class CountingLock : public vex::LockPolicyInterface {
 public:
  explicit CountingLock(const std::string& path) : real(path, 3000) {}
  bool Lock() override { return ++locks, real.Lock(); }
  bool Unlock() override { return ++unlocks, real.Unlock(); }
  bool IsLocked() override { return ++asks, real.IsLocked(); }
  vex::ResourceLocker real;
  int locks = 0, unlocks = 0, asks = 0;
};

}  // namespace

TEST_F(PrefsWriterTest, AReadAsksTheLockOnceAndTakesOneHold) {
  vex::PrefsWriter prefs("", "Preferences");
  prefs.Load(path);
  ASSERT_TRUE(prefs.SetValue("A", 7));
  CountingLock lock(path);
  ASSERT_TRUE(prefs.SetLockPolicy(&lock));
  lock.asks = 0;
  EXPECT_EQ(GetInt(prefs, "A"), 7);
  EXPECT_EQ(lock.asks, 1);
  EXPECT_EQ(lock.locks, 1);
  EXPECT_EQ(lock.unlocks, 1);
  // Inside an enclosing hold it only asks.
  ASSERT_TRUE(lock.Lock());
  lock.asks = lock.locks = lock.unlocks = 0;
  EXPECT_EQ(GetInt(prefs, "A"), 7);
  EXPECT_EQ(lock.asks, 1);
  EXPECT_EQ(lock.locks + lock.unlocks, 0);
  EXPECT_TRUE(lock.Unlock());
}

TEST_F(PrefsWriterTest, ALoadWithoutAPathThrowsAndEndsItsHold) {
  LockedDocument document(path);
  ASSERT_TRUE(document.prefs.SetValue("A", 1));
  try {
    document.prefs.Load("");
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Prefs file unable to lock file for reading!");
  }
  EXPECT_FALSE(document.lock.IsLocked());
  EXPECT_EQ(document.prefs.GetRoot(), nullptr);
}

TEST_F(PrefsWriterTest, NothingHappensWhileAnotherProcessHoldsTheLock) {
  LockedDocument document(path, 200);
  vex::MapPref<std::string, std::string> map("Map");
  map.SetOwner(&document.prefs);
  ASSERT_TRUE(map.Set({{"k", "v"}}));
  ASSERT_TRUE(document.prefs.SetValue("A", 1));
  const std::string before = ReadFileBytes(path);

  std::string marker = temp.File("held");
  testsupport::ChildProcess holder(prefstest::ChildProgram(), {"lock-hold", path, marker});
  ASSERT_TRUE(holder.Started());
  ASSERT_TRUE(prefstest::WaitForFile(marker));
  int value = 42;
  EXPECT_FALSE(document.prefs.GetValue("A", value, 0));
  EXPECT_EQ(value, 42);
  EXPECT_FALSE(document.prefs.SetValue("A", 2));
  EXPECT_FALSE(document.prefs.Save());
  EXPECT_FALSE(document.prefs.LockAndRefresh());
  std::map<std::string, std::string> entries{{"x", "y"}};
  EXPECT_TRUE(map.Get(entries));
  EXPECT_TRUE(entries.empty());
  EXPECT_FALSE(map.Set({{"k", "w"}}));
  EXPECT_EQ(ReadFileBytes(path), before);
  holder.Kill();
  holder.Wait();
}

TEST_F(PrefsWriterTest, AFileThatCannotBeWrittenKeepsTheChangeInMemory) {
  std::string unreachable = temp.File("missing\\folder\\prefs.dat");
  LockedDocument document(unreachable);
  EXPECT_FALSE(document.prefs.SetValue("A", 5));
  EXPECT_EQ(GetInt(document.prefs, "A"), 5);
  EXPECT_FALSE(document.lock.IsLocked());
}

TEST_F(PrefsWriterTest, SavesWhileAnotherProgramHasTheFileOpen) {
  LockedDocument document(path);
  ASSERT_TRUE(document.prefs.SetValue("A", 1));
  const std::string before = ReadFileBytes(path);
  std::string opened = temp.File("opened");
  std::string go = temp.File("go");
  std::string seen = temp.File("seen");
  testsupport::ChildProcess reader(prefstest::ChildProgram(),
                                   {"open-hold", path, opened, go, seen});
  ASSERT_TRUE(reader.Started());
  ASSERT_TRUE(prefstest::WaitForFile(opened));
  ASSERT_TRUE(document.prefs.SetValue("A", 2));
  const std::string after = std::string(kDeclaration) + "<Preferences>\n<A>2</A>\n</Preferences>\n";
  EXPECT_EQ(ReadFileBytes(path), after);
  // A refused replacement leaves no new file behind.
  EXPECT_EQ(testsupport::ListFolder(temp.Path()), (Names{"NovraUpdaterPrefs.dat", "opened"}));
  WriteFileBytes(go, "go");
  EXPECT_EQ(reader.Wait(), 0);
  // Where the open file blocks the replacement it was written in place, and its reader
  // sees the new bytes; elsewhere the reader keeps the old file.
  EXPECT_EQ(ReadFileBytes(seen), platform::kReplaceRefusedWhileOpen ? after : before);
  int64_t stamp = 0;
  ASSERT_TRUE(GetFileModifiedTime(path, stamp));
  EXPECT_EQ(document.prefs.GetLoadedTime(), static_cast<uint64_t>(stamp));
}

// The preference file's own stream for reading, and another program's open that shares
// reading only, refuse the write that a replacement first tries: the file is in use, left as
// it was, with no new file beside it, until the reader closes it.
TEST(ReplaceFileContents, ReportsTheFileInUseWhileAReaderDeniesWrites) {
  testsupport::TempFolder temp;
  const std::string path = temp.File("prefs.dat");
  for (const bool ownReader : {true, false}) {
    SCOPED_TRACE(ownReader ? "the preference file's stream" : "another program's open");
    WriteFileBytes(path, "old");
    {
      std::unique_ptr<VEXifstream> stream;
      std::unique_ptr<testsupport::WriteDenyingHold> other;
      if (ownReader) {
        stream = std::make_unique<VEXifstream>(path, "rb", std::ios::binary);
        ASSERT_TRUE(stream->IsOpen());
      } else {
        other = std::make_unique<testsupport::WriteDenyingHold>(path);
        ASSERT_TRUE(other->Held());
      }
      EXPECT_EQ(platform::ReplaceFileContents(path, "new"), platform::ReplaceOutcome::InUse);
      EXPECT_EQ(ReadFileBytes(path), "old");
      EXPECT_EQ(testsupport::ListFolder(temp.Path()), Names{"prefs.dat"});
    }
    EXPECT_EQ(platform::ReplaceFileContents(path, "new"), platform::ReplaceOutcome::Replaced);
    EXPECT_EQ(ReadFileBytes(path), "new");
  }
}

// A reader that denies writes (another host's first load, which takes no lock, or another
// program of the updater) refuses both the replacement and a write in place while it has the
// file open. The save waits for it; one that it outlasts fails, leaving the file as it was.
TEST_F(PrefsWriterTest, ASaveWaitsForAReaderThatDeniesWrites) {
  using prefstest::WriteDenier;
  struct Case {
    const char* name;
    WriteDenier denier;
    bool letsGo;  // at the save's second attempt; otherwise only after the save
  };
  const Case cases[] = {
      {"another host's load lets go", WriteDenier::OwnReader, true},
      {"another program lets go", WriteDenier::OtherProgram, true},
      {"another program keeps the file open", WriteDenier::OtherProgram, false},
  };
  const std::string before =
      std::string(kDeclaration) + "<Preferences>\n<A>1</A>\n<B>kept</B>\n</Preferences>\n";
  const std::string after =
      std::string(kDeclaration) + "<Preferences>\n<A>2</A>\n<B>kept</B>\n</Preferences>\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(path, before);
    LockedDocument document(path);
    bool saved = false;
    int attempts = 0;
    {
      prefstest::SaveInterleaving interleaving(path, c.denier, /*holdFrom=*/1,
                                               /*letGoAt=*/c.letsGo ? 2 : 0);
      saved = document.prefs.SetValue("A", 2);
      ASSERT_TRUE(interleaving.Held());
      attempts = interleaving.Attempts();
    }
    EXPECT_EQ(saved, c.letsGo);
    if (c.letsGo) {
      EXPECT_EQ(attempts, 2);
    } else {
      EXPECT_GT(attempts, 2);
    }
    EXPECT_EQ(ReadFileBytes(path), c.letsGo ? after : before);
    // Neither a refused attempt nor a failed save leaves a new file behind.
    EXPECT_EQ(testsupport::ListFolder(temp.Path()), Names{"NovraUpdaterPrefs.dat"});
    EXPECT_FALSE(document.lock.IsLocked());
  }
}

// The replacement keeps what writing in place kept.

TEST_F(PrefsWriterTest, AFileThatCannotBeWrittenInPlaceIsNotReplaced) {
  testsupport::BoundUser user;
  if (!user.Available()) GTEST_SKIP() << "no user whom file permissions bind: " << user.Reason();
  ASSERT_TRUE(user.Own(temp.Path()));
  WriteFileBytes(
      path, std::string(kDeclaration) + "<Preferences>\n<Counter>1</Counter>\n</Preferences>\n");
  ASSERT_TRUE(user.Own(path));
  // The user can save the file while it may be written, in a folder it may write in.
  ASSERT_EQ(user.Run(prefstest::ChildProgram(), {"set-counter", path, "2"}), 0);
  const std::string before = ReadFileBytes(path);
  ASSERT_EQ(before,
            std::string(kDeclaration) + "<Preferences>\n<Counter>2</Counter>\n</Preferences>\n");
  ASSERT_TRUE(testsupport::SetFilePermissions(path, testsupport::kReadOnlyPermissions));
  EXPECT_EQ(user.Run(prefstest::ChildProgram(), {"set-counter", path, "3"}), 4);
  EXPECT_EQ(ReadFileBytes(path), before);
  EXPECT_EQ(testsupport::GetFilePermissions(path), testsupport::kReadOnlyPermissions);
  EXPECT_EQ(testsupport::ListFolder(temp.Path()), Names{"NovraUpdaterPrefs.dat"});
}

TEST_F(PrefsWriterTest, TheReplacedFileKeepsItsPermissionsAndOwner) {
  LockedDocument document(path);
  ASSERT_TRUE(document.prefs.SetValue("A", 1));
  ASSERT_TRUE(testsupport::SetFilePermissions(path, testsupport::kUnusualPermissions));
  // Where the tests run as root, the file belongs to another user, as a file saved by a
  // program of that user would.
  testsupport::BoundUser user;
  if (user.Available()) ASSERT_TRUE(user.Own(path));
  const std::string owner = testsupport::FileOwner(path);
  ASSERT_FALSE(owner.empty());
  ASSERT_TRUE(document.prefs.SetValue("A", 2));
  EXPECT_EQ(GetInt(document.prefs, "A"), 2);
  EXPECT_EQ(ReadFileBytes(path),
            std::string(kDeclaration) + "<Preferences>\n<A>2</A>\n</Preferences>\n");
  EXPECT_EQ(testsupport::GetFilePermissions(path), testsupport::kUnusualPermissions);
  EXPECT_EQ(testsupport::FileOwner(path), owner);
}

// A save under the lock removes the new files that killed saves left, named as a save names
// them; every other file, however like them, is another program's and stays.
TEST_F(PrefsWriterTest, ASaveRemovesWhatKilledSavesLeftAndNothingElse) {
  const Names leftByKilledSaves = {"NovraUpdaterPrefs.dat.1a2b3c4d5e.tmp",
                                   "NovraUpdaterPrefs.dat.0.tmp"};
  const Names others = {"NovraUpdaterPrefs.dat.tmp",       "NovraUpdaterPrefs.dat.backup.tmp",
                        "NovraUpdaterPrefs.dat.12AB.tmp",  "NovraUpdaterPrefs.dat.12ab.tmp.old",
                        "NovraUpdaterPrefs.dat.12ab.tmpx", "NovraUpdaterPrefs.dat..tmp",
                        "NovraUpdaterPrefs.dat.12-ab.tmp", "Other.dat.12ab.tmp",
                        "xNovraUpdaterPrefs.dat.12ab.tmp"};
  for (const Names* names : {&leftByKilledSaves, &others}) {
    for (const std::string& name : *names) WriteFileBytes(temp.File(name), "left");
  }
  {
    // Without a lock no save can tell a live writer's file from a dead one's.
    vex::PrefsWriter unlocked("", "Preferences");
    unlocked.Load(path);
    ASSERT_TRUE(unlocked.SetValue("A", 1));
    EXPECT_EQ(testsupport::ListFolder(temp.Path()).size(),
              1 + leftByKilledSaves.size() + others.size());
  }
  LockedDocument document(path);
  ASSERT_TRUE(document.prefs.SetValue("A", 2));
  Names expected = others;
  expected.push_back("NovraUpdaterPrefs.dat");
  std::sort(expected.begin(), expected.end());
  Names listed = testsupport::ListFolder(temp.Path());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, expected);
  for (const std::string& name : others) EXPECT_EQ(ReadFileBytes(temp.File(name)), "left");
}

TEST_F(PrefsWriterTest, ALinkIsFollowedAndTheFileItNamesReplaced) {
  const std::string target = temp.File("real.dat");
  const std::string old = std::string(kDeclaration) + "<Preferences>\n<A>1</A>\n</Preferences>\n";
  WriteFileBytes(target, old);
  // A relative link, as a user makes one: it is read from the link's own folder. Wine
  // makes links that lead nowhere.
  if (!testsupport::MakeSymbolicLink(path, "real.dat") || ReadFileBytes(path) != old) {
    GTEST_SKIP() << "no symbolic link that leads to its file can be made here";
  }
  LockedDocument document(path);
  ASSERT_EQ(GetInt(document.prefs, "A"), 1);
  ASSERT_TRUE(document.prefs.SetValue("A", 2));
  EXPECT_TRUE(testsupport::IsSymbolicLink(path));
  EXPECT_EQ(ReadFileBytes(target),
            std::string(kDeclaration) + "<Preferences>\n<A>2</A>\n</Preferences>\n");
  EXPECT_EQ(testsupport::ListFolder(temp.Path()), (Names{"NovraUpdaterPrefs.dat", "real.dat"}));
  LockedDocument again(path);
  EXPECT_EQ(GetInt(again.prefs, "A"), 2);
}

// What loads saves to a file that loads again to the same tree.

namespace {

// The tree as plain text, control characters spelled out, independent of the writer.
std::string Shown(const std::string& text) {
  std::string shown;
  for (unsigned char c : text) {
    if (c < 0x20) {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", c);
      shown += code;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

std::string Tree(const XMLDocumentNode* node) {
  std::string tree = "<" + Shown(node->GetName());
  for (const auto& attribute : node->GetAttributes()) {
    tree += " " + Shown(attribute.first) + "=[" + Shown(attribute.second) + "]";
  }
  tree += ">{" + Shown(node->GetText()) + "}";
  for (const XMLDocumentNode* child : node->GetChildren()) tree += Tree(child);
  return tree + "</>";
}

}  // namespace

TEST_F(PrefsWriterTest, WhatLoadsSavesToAFileThatLoadsToTheSameTreeAndTheSameBytes) {
  using Change = std::function<bool(vex::PrefsWriter&)>;
  using Read = std::function<std::string(vex::PrefsWriter&)>;
  const std::map<std::string, std::string> entries = {
      {"a\tb", "1"}, {"a\nb", "2"}, {"a\rb", "3"}, {"a b", "4"}, {"v", "x\r\ny"}};
  Read readName = [](vex::PrefsWriter& prefs) {
    std::string value;
    EXPECT_TRUE(prefs.GetValue("Name", value, "default"));
    return Shown(value);
  };
  Read readMap = [](vex::PrefsWriter& prefs) {
    vex::MapPref<std::string, std::string> map("Map");
    map.SetOwner(&prefs);
    std::map<std::string, std::string> got;
    EXPECT_TRUE(map.Get(got));
    std::string shown;
    for (const auto& entry : got) shown += Shown(entry.first) + "=" + Shown(entry.second) + ";";
    return shown;
  };
  Read readTree = [](vex::PrefsWriter& prefs) { return Tree(prefs.GetDocument()); };
  Change save = [](vex::PrefsWriter& prefs) { return prefs.Save(); };
  const std::string declaration = kDeclaration;
  struct Case {
    const char* name;
    std::string file;  // another program's file, or none
    Change change;     // made through the public operations
    Read read;         // what a user reads back
    bool saved;
    std::string written;  // the bytes of the saved file
  } cases[] = {
      {"text holding carriage returns", "",
       [](vex::PrefsWriter& prefs) {
         return prefs.SetValue("Name", std::string("line1\r\nline2\r"));
       },
       readName, true,
       declaration + "<Preferences>\n<Name>line1&#13;\nline2&#13;</Name>\n</Preferences>\n"},
      {"map keys and values holding tabs, line feeds and carriage returns", "",
       [&entries](vex::PrefsWriter& prefs) {
         vex::MapPref<std::string, std::string> map("Map");
         map.SetOwner(&prefs);
         return map.Set(entries);
       },
       readMap, true,
       declaration + "<Preferences>\n<Map>\n"
                     "<MapPrefEntry MapPrefKey=\"a&#9;b\">1</MapPrefEntry>\n"
                     "<MapPrefEntry MapPrefKey=\"a&#10;b\">2</MapPrefEntry>\n"
                     "<MapPrefEntry MapPrefKey=\"a&#13;b\">3</MapPrefEntry>\n"
                     "<MapPrefEntry MapPrefKey=\"a b\">4</MapPrefEntry>\n"
                     "<MapPrefEntry MapPrefKey=\"v\">x&#13;\ny</MapPrefEntry>\n"
                     "</Map>\n</Preferences>\n"},
      {"character references from another program's file",
       declaration + "<Preferences>\n<T>x&#13;y&#13;\nz\tw</T>\n<Map>\n"
                     "<MapPrefEntry MapPrefKey=\"a&#9;b&#10;c&#13;d\">1</MapPrefEntry>\n"
                     "</Map>\n</Preferences>\n",
       save, readTree, true,
       declaration + "<Preferences>\n<T>x&#13;y&#13;\nz\tw</T>\n<Map>\n"
                     "<MapPrefEntry MapPrefKey=\"a&#9;b&#10;c&#13;d\">1</MapPrefEntry>\n"
                     "</Map>\n</Preferences>\n"},
      {"a file without them keeps its bytes",
       declaration +
           "<Preferences>\n<T>a\tb\nc &lt;&amp;&gt;</T>\n<E k=\"v w\"></E>\n</Preferences>\n",
       save, readTree, true,
       declaration +
           "<Preferences>\n<T>a\tb\nc &lt;&amp;&gt;</T>\n<E k=\"v w\"></E>\n</Preferences>\n"},
      // Names that load from ISO-8859-1 but that the reader refuses in UTF-8: the good
      // file is not replaced, and loads as before.
      {"names that cannot be written back",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Preferences>\n"
       "<A\xaa\xb5\xba b\xaa=\"1\">x</A\xaa\xb5\xba>\n</Preferences>\n",
       [](vex::PrefsWriter& prefs) { return prefs.SetValue("B", 1); }, readTree, false,
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Preferences>\n"
       "<A\xaa\xb5\xba b\xaa=\"1\">x</A\xaa\xb5\xba>\n</Preferences>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = temp.File(std::string("case-") + std::to_string(&c - cases));
    if (!c.file.empty()) WriteFileBytes(file, c.file);
    LockedDocument first(file);
    ASSERT_NE(first.prefs.GetRoot(), nullptr);
    const std::string loaded = c.read(first.prefs);
    EXPECT_EQ(c.change(first.prefs), c.saved);
    EXPECT_EQ(ReadFileBytes(file), c.written);
    LockedDocument second(file);
    // The saved file reads back as the changed document; a refused save leaves the file
    // reading as it did before.
    EXPECT_EQ(c.read(second.prefs), c.saved ? c.read(first.prefs) : loaded);
    EXPECT_EQ(second.prefs.Save(), c.saved);
    EXPECT_EQ(ReadFileBytes(file), c.written);
    LockedDocument third(file);
    EXPECT_EQ(Tree(third.prefs.GetDocument()), Tree(second.prefs.GetDocument()));
  }
}

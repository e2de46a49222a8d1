#include "prefs/PrefsWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "platform/FileReplace.h"
#include "prefs/PrefItems.h"
#include "prefs/PrefsTestSupport.h"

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
  EXPECT_EQ(ReadFileBytes(path), std::string(kDeclaration) +
                                     "<Preferences>\n<A>1</A>\n<B>x</B>\n</Preferences>\n");
  EXPECT_FALSE(PathExists(path + ".tmp"));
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
  testsupport::ChildProcess reader(prefstest::ChildProgram(), {"open-hold", path, opened, go, seen});
  ASSERT_TRUE(reader.Started());
  ASSERT_TRUE(prefstest::WaitForFile(opened));
  ASSERT_TRUE(document.prefs.SetValue("A", 2));
  const std::string after = std::string(kDeclaration) + "<Preferences>\n<A>2</A>\n</Preferences>\n";
  EXPECT_EQ(ReadFileBytes(path), after);
  EXPECT_FALSE(PathExists(path + ".tmp"));
  WriteFileBytes(go, "go");
  EXPECT_EQ(reader.Wait(), 0);
  // Where the open file blocks the replacement it was written in place, and its reader
  // sees the new bytes; elsewhere the reader keeps the old file.
  EXPECT_EQ(ReadFileBytes(seen), platform::kReplaceRefusedWhileOpen ? after : before);
  int64_t stamp = 0;
  ASSERT_TRUE(GetFileModifiedTime(path, stamp));
  EXPECT_EQ(document.prefs.GetLoadedTime(), static_cast<uint64_t>(stamp));
}

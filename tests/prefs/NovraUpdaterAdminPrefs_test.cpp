/*
 * Checks how the administrator's Suppressed setting is read from a file in a private common
 * program files folder. The tests write that file, build the preferences object and compare both
 * the result of Get and the value it hands back, since a failed read is a different answer from
 * "not suppressed". Snapshots and byte comparisons around the reads show that reading creates,
 * changes and deletes nothing. Later tests keep one object alive while the file changes, is locked
 * by a child process or cannot be read, so recovery has to come from the next Get and not from a
 * new object.
 */
#include "prefs/NovraUpdaterAdminPrefs.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "prefs/AdminPrefsTestSupport.h"

using adminprefstest::AdminFileText;
using adminprefstest::ScopedInventory;
using adminprefstest::Snapshot;

// The rows fall into three groups. Text "1" or "0" gives that value; a file, root or element that
// is missing, empty or does not parse reads successfully as false; and text that is present but is
// neither 0 nor 1, such as "true" or "2", makes Get fail.
TEST(NovraUpdaterAdminPrefs, ReadsSuppressedFromTheFileAndLeavesTheInventoryAsItWas) {
  struct Case {
    const char* name;
    bool writeFile;
    std::string bytes;
    bool readOk;
    // Compared only when readOk is true; for a failing read the value is left unchecked.
    bool suppressed;
  };
  const Case cases[] = {
      {"no file", false, "", true, false},
      {"1", true, AdminFileText("<Suppressed>1</Suppressed>\n"), true, true},
      {"0", true, AdminFileText("<Suppressed>0</Suppressed>\n"), true, false},
      {"the word true", true, AdminFileText("<Suppressed>true</Suppressed>\n"), false, false},
      {"2", true, AdminFileText("<Suppressed>2</Suppressed>\n"), false, false},
      {"empty text", true, AdminFileText("<Suppressed></Suppressed>\n"), true, false},
      {"no element, other keys", true, AdminFileText("<Other>1</Other>\n"), true, false},
      {"empty file", true, "", true, false},
      {"does not parse", true, AdminFileText("<Suppressed>1</Suppressed>\n<Broken>\n"), true,
       false},
      {"another root", true,
       std::string(prefstest::kDeclaration) +
           "<Settings>\n<Suppressed>1</Suppressed>\n</Settings>\n",
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so the row without a file cannot meet one written by an earlier
    // row.
    ScopedInventory inventory;
    if (c.writeFile) inventory.WriteAdminFile(c.bytes);
    // Taken after the case's own write, so any later difference comes from the preferences object.
    const auto before = Snapshot(inventory.CommonFiles());
    {
      NovraUpdaterAdminPrefs prefs;
      EXPECT_EQ(prefs.GetPath(), inventory.AdminFile());
      // Starts as the opposite of the expected value, so a Get that reports success without
      // storing anything is caught.
      bool suppressed = !c.suppressed;
      EXPECT_EQ(prefs.Suppressed.Get(suppressed), c.readOk);
      if (c.readOk) EXPECT_EQ(suppressed, c.suppressed);
      // A second read takes a new hold and sees the same.
      suppressed = !c.suppressed;
      EXPECT_EQ(prefs.Suppressed.Get(suppressed), c.readOk);
      if (c.readOk) EXPECT_EQ(suppressed, c.suppressed);
    }
    // Compared after the object is gone, which also covers anything its destructor might write.
    // For the "no file" row it proves that not even the folders were created.
    EXPECT_EQ(Snapshot(inventory.CommonFiles()), before);
  }
}

TEST(NovraUpdaterAdminPrefs, SeesAnAdministratorsChangeAtTheNextRead) {
  ScopedInventory inventory;
  // This one object lives through all the changes below, so each new value must be noticed by Get
  // itself.
  NovraUpdaterAdminPrefs prefs;
  // Starts true so that the false checked below must have been stored by Get, here from the
  // default, as no file exists yet.
  bool suppressed = true;
  ASSERT_TRUE(prefs.Suppressed.Get(suppressed));
  EXPECT_FALSE(suppressed);

  const struct {
    const char* name;
    std::string bytes;
    bool readOk;
    bool suppressed;
  } changes[] = {
      {"made suppressed", AdminFileText("<Suppressed>1</Suppressed>\n"), true, true},
      {"lifted", AdminFileText("<Suppressed>0</Suppressed>\n"), true, false},
      {"broken", AdminFileText("<Suppressed>1</Suppressed>\n<Broken>\n"), true, false},
      {"suppressed again", AdminFileText("<Suppressed>1</Suppressed>\n"), true, true},
      {"a word", AdminFileText("<Suppressed>yes</Suppressed>\n"), false, false},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    // The helper makes sure that the modification time differs from the previous write's, even on
    // a file system with a coarse clock, so two quick changes do not look like one.
    inventory.WriteAdminFile(change.bytes);
    suppressed = !change.suppressed;
    EXPECT_EQ(prefs.Suppressed.Get(suppressed), change.readOk);
    if (change.readOk) EXPECT_EQ(suppressed, change.suppressed);
    // The broken and the unreadable-value texts must survive too: a read may not replace or delete
    // the administrator's file.
    EXPECT_EQ(testsupport::ReadFileBytes(inventory.AdminFile()), change.bytes);
  }
  // A removed file reads as not suppressed, and stays removed.
  ASSERT_TRUE(RemoveFile(inventory.AdminFile()));
  ASSERT_TRUE(prefs.Suppressed.Get(suppressed));
  EXPECT_FALSE(suppressed);
  EXPECT_FALSE(PathExists(inventory.AdminFile()));
}

TEST(NovraUpdaterAdminPrefs, WithoutCommonProgramFilesConstructionThrowsAndCreatesNothing) {
  testsupport::TempFolder temp;
  // Points at a path inside the temporary folder that was never created; the final snapshot of the
  // parent would list it if construction had made it.
  testsupport::ScopedKnownFolder common(KnownFolder::CommonFilesX86, temp.File("missing"));
  try {
    NovraUpdaterAdminPrefs prefs;
    // Reached only if the constructor returns; a plain try block is used because the message of
    // the exception is checked as well as its type.
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Unable to create file!");
  }
  EXPECT_TRUE(Snapshot(temp.Path()).empty());
}

TEST(NovraUpdaterAdminPrefs, ReadFailsWhileAnotherProcessHoldsTheLock) {
  ScopedInventory inventory;
  inventory.WriteAdminFile(AdminFileText("<Suppressed>1</Suppressed>\n"));
  // Created before the child takes the lock, so the failure below belongs to the read and not to
  // construction.
  NovraUpdaterAdminPrefs prefs;
  testsupport::TempFolder temp;
  const std::string marker = temp.File("held");
  {
    testsupport::ChildProcess holder(prefstest::ChildProgram(),
                                     {"lock-hold", inventory.AdminFile(), marker});
    ASSERT_TRUE(holder.Started());
    // The marker file signals that the child holds the lock; without this wait the read could run
    // first and succeed.
    ASSERT_TRUE(prefstest::WaitForFile(marker));
    bool suppressed = false;
    EXPECT_FALSE(prefs.Suppressed.Get(suppressed));
  }
  // The holder was killed, abandoning the lock: the read that meets the abandoned wait may
  // fail, owning nothing, and the one after it gets the lock.
  bool suppressed = false;
  if (!prefs.Suppressed.Get(suppressed)) ASSERT_TRUE(prefs.Suppressed.Get(suppressed));
  EXPECT_TRUE(suppressed);
}

// An administrator's tool may keep the file's lock for a while: a hold of about two seconds
// is waited out, and the read that follows it succeeds.
TEST(NovraUpdaterAdminPrefs, ALockHeldElsewhereForTwoSecondsIsWaitedFor) {
  ScopedInventory inventory;
  inventory.WriteAdminFile(AdminFileText("<Suppressed>1</Suppressed>\n"));
  NovraUpdaterAdminPrefs prefs;
  testsupport::TempFolder temp;
  const std::string held = temp.File("held");
  testsupport::ChildProcess holder(prefstest::ChildProgram(),
                                   {"lock-hold-for", inventory.AdminFile(), held, "2000"});
  ASSERT_TRUE(holder.Started());
  ASSERT_TRUE(prefstest::WaitForFile(held));
  bool suppressed = false;
  // Called while the child still holds the lock, so success means that Get waited. Waiting for the
  // child before this line would leave nothing to test.
  EXPECT_TRUE(prefs.Suppressed.Get(suppressed));
  EXPECT_TRUE(suppressed);
  EXPECT_EQ(holder.Wait(), 0);
}

// An administrator's file that is there but cannot be read tells nothing of Suppressed: the
// read fails, rather than give "not suppressed", until the file can be read again.
TEST(NovraUpdaterAdminPrefs, AFileThatCannotBeReadGivesNoValueUntilItCan) {
  for (const platform::FileReadFault fault :
       {platform::FileReadFault::Open, platform::FileReadFault::Size,
        platform::FileReadFault::Read}) {
    SCOPED_TRACE(static_cast<int>(fault));
    ScopedInventory inventory;
    inventory.WriteAdminFile(AdminFileText("<Suppressed>1</Suppressed>\n"));
    const auto before = Snapshot(inventory.CommonFiles());
    // Declared outside the block so that the object built while the file is unreadable outlives
    // the fault, and the same object must then deliver the value.
    std::unique_ptr<NovraUpdaterAdminPrefs> prefs;
    bool suppressed = false;
    {
      prefstest::ScopedReadFault failing(inventory.AdminFile(), fault, /*afterBytes=*/30);
      // Construction must get through the fault without throwing; the failure shows up in Get.
      prefs = std::make_unique<NovraUpdaterAdminPrefs>();
      EXPECT_FALSE(prefs->Suppressed.Get(suppressed));
    }
    EXPECT_TRUE(prefs->Suppressed.Get(suppressed));
    EXPECT_TRUE(suppressed);
    EXPECT_EQ(Snapshot(inventory.CommonFiles()), before);
  }
}

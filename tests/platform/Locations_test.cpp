/*
 * Checks how the base folders are found and how the updater's paths are built below them, using
 * real folders on disk. Most tests point a known folder at a place inside a fresh temporary
 * folder, call one function, then compare the returned path and what exists on disk afterwards.
 * The temporary folder is declared before the overrides that point into it, so it is destroyed
 * after them. Tests of failure fill the output string first, which tells a result left alone from
 * one that was cleared.
 */
#include "platform/Locations.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/FileSystem.h"
#include "support/KnownFolders.h"
#include "support/MachineGuard.h"
#include "support/TestSupport.h"

namespace {

using testsupport::ScopedKnownFolder;
using testsupport::TempFolder;

std::string UpdaterFolderUnder(const std::string& base) {
  return JoinPath(JoinPath(JoinPath(base, "Novra"), "KROUpdater"), "1.0");
}

// Sets (or with an empty value clears) an environment variable while it lives.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    wasSet_ = old != nullptr;
    // Copied before the variable is changed, because the pointer that getenv returns need not
    // survive a change to the environment.
    if (wasSet_) old_ = old;
    testsupport::SetEnvironment(name_, value);
  }
  // A variable that was not set gets the empty value, which clears it again.
  ~ScopedVariable() { testsupport::SetEnvironment(name_, wasSet_ ? old_ : std::string()); }
  // A copy would put the old value back a second time, perhaps over a later setting.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::string name_;
  bool wasSet_ = false;
  std::string old_;
};

}  // namespace

// Without any setting: the user's own folder, which is the real profile under Windows and a
// folder below the home folder in the stand-in.
TEST(GetUpdaterDataFolder, UsesTheUsersLocalAppDataByDefault) {
  testsupport::RequireMachineOfItsOwn("it makes the updater's folder in the user's own profile");
  TempFolder home;
  ScopedVariable homeVariable("HOME", home.Path());
  // A setting inherited from the environment would otherwise hide the default that this test is
  // about.
  ScopedVariable localVariable("TAVRIN_LOCAL_APPDATA", "");
  std::string base;
  ASSERT_TRUE(GetKnownFolderPath(KnownFolder::LocalAppData, base, /*create=*/true));
  EXPECT_TRUE(PathExists(base));
  const std::string novra = JoinPath(base, "Novra");
  // Looked up before the call below, which makes this folder itself.
  const bool hadNovra = PathExists(novra);

  std::string folder;
  EXPECT_TRUE(GetUpdaterDataFolder(folder));
  EXPECT_EQ(folder, UpdaterFolderUnder(base));
  EXPECT_TRUE(PathExists(folder));
  // Removes the tree only if this test made it; a Novra folder that was there before may hold the
  // user's data.
  if (!hadNovra) testsupport::RemoveTree(novra);
}

TEST(GetKnownFolderPath, GivesTheConfiguredBaseFolders) {
  TempFolder temp;
  // The folders are made beforehand because the common files folder is asked for below with create
  // off, which fails for a missing one.
  ASSERT_TRUE(CreateDirectoryRecursive(temp.File("local")));
  ASSERT_TRUE(CreateDirectoryRecursive(temp.File("common")));
  ASSERT_TRUE(CreateDirectoryRecursive(temp.File("tmp")));
  ScopedKnownFolder local(KnownFolder::LocalAppData, temp.File("local"));
  ScopedKnownFolder common(KnownFolder::CommonFilesX86, temp.File("common"));
  ScopedKnownFolder tmp(KnownFolder::Temp, temp.File("tmp"));

  std::string path;
  ASSERT_TRUE(GetKnownFolderPath(KnownFolder::LocalAppData, path, /*create=*/true));
  EXPECT_EQ(path, temp.File("local"));
  ASSERT_TRUE(GetKnownFolderPath(KnownFolder::CommonFilesX86, path, /*create=*/false));
  EXPECT_EQ(path, temp.File("common"));
  // The temporary folder keeps the trailing backslash that Windows gives it.
  ASSERT_TRUE(GetKnownFolderPath(KnownFolder::Temp, path, /*create=*/true));
  EXPECT_EQ(path, temp.File("tmp") + "\\");
}

TEST(GetKnownFolderPath, CreatesMissingFoldersOnlyWhenAsked) {
  TempFolder temp;
  // None of the three folders exists yet; the overrides only name them.
  ScopedKnownFolder local(KnownFolder::LocalAppData, temp.File("local"));
  ScopedKnownFolder tmp(KnownFolder::Temp, temp.File("tmp"));
  ScopedKnownFolder common(KnownFolder::CommonFilesX86, temp.File("common"));

  std::string path = "unchanged";
  EXPECT_FALSE(GetKnownFolderPath(KnownFolder::CommonFilesX86, path, /*create=*/false));
  EXPECT_EQ(path, "unchanged");
  EXPECT_FALSE(PathExists(temp.File("common")));

  ASSERT_TRUE(GetKnownFolderPath(KnownFolder::LocalAppData, path, /*create=*/true));
  EXPECT_TRUE(PathExists(temp.File("local")));
  ASSERT_TRUE(GetKnownFolderPath(KnownFolder::Temp, path, /*create=*/true));
  EXPECT_TRUE(PathExists(temp.File("tmp")));
}

TEST(GetTempFolderPath, FailsAndKeepsOutputWhenTheFolderCannotBeMade) {
  TempFolder temp;
  testsupport::WriteFileBytes(temp.File("file"), "x");
  // A regular file stands where the parent folder would be, so the folder cannot be made even
  // though creation is asked for.
  ScopedKnownFolder tmp(KnownFolder::Temp, JoinPath(temp.File("file"), "tmp"));
  std::string path = "unchanged";
  EXPECT_FALSE(GetTempFolderPath(path, /*create=*/true));
  EXPECT_EQ(path, "unchanged");
}

TEST(EnsureUpdaterFolder, CreatesNovraThenKROUpdaterAndAcceptsAnExistingFolder) {
  TempFolder temp;
  std::string root = temp.Path() + "\\";
  ASSERT_TRUE(EnsureUpdaterFolder(root));
  EXPECT_EQ(root, UpdaterFolderUnder(temp.Path()));
  EXPECT_TRUE(PathExists(root));

  // The second call starts without the backslash and finds the folders already there, yet must
  // give the same path.
  std::string again = temp.Path();
  ASSERT_TRUE(EnsureUpdaterFolder(again));
  EXPECT_EQ(again, root);
}

TEST(EnsureUpdaterFolder, KeepsTheRootWhenAFolderCannotBeMade) {
  // The first blocker stops the work at the first folder, the second only after Novra exists. In
  // both cases the root must come back without a half-built path.
  for (const char* blocker : {"Novra", "Novra\\KROUpdater"}) {
    SCOPED_TRACE(blocker);
    TempFolder temp;
    // For the first blocker the parent is the temporary folder itself; for the second this makes
    // Novra, so that the blocking file can lie in it.
    ASSERT_TRUE(CreateDirectoryRecursive(GetParentFolder(temp.File(blocker))));
    testsupport::WriteFileBytes(temp.File(blocker), "x");  // a file where a folder must go
    std::string root = temp.Path();
    EXPECT_FALSE(EnsureUpdaterFolder(root));
    EXPECT_EQ(root, temp.Path());
  }
}

TEST(GetUpdaterDataFolder, LiesUnderLocalAppData) {
  TempFolder temp;
  // The base folder does not exist yet, so the call has to make it as well as the updater's
  // folders.
  ScopedKnownFolder local(KnownFolder::LocalAppData, temp.File("local"));
  std::string folder;
  ASSERT_TRUE(GetUpdaterDataFolder(folder));
  EXPECT_EQ(folder, UpdaterFolderUnder(temp.File("local")));
  EXPECT_TRUE(PathExists(folder));
}

// In the first case the base lies below a regular file and cannot be made. In the second the base
// exists, but a file named Novra blocks the first folder in it. Both must end in the temporary
// folder, which is itself missing at the start.
TEST(GetUpdaterDataFolder, FallsBackToTheTemporaryFolder) {
  struct Case {
    const char* name;
    const char* localAppData;  // below the test's folder, where "file" is a regular file
  } cases[] = {
      {"local application data cannot be had", "file\\local"},
      {"the updater folders cannot be made there", "local-with-file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    testsupport::WriteFileBytes(temp.File("file"), "x");
    ASSERT_TRUE(CreateDirectoryRecursive(temp.File("local-with-file")));
    testsupport::WriteFileBytes(JoinPath(temp.File("local-with-file"), "Novra"), "x");
    ScopedKnownFolder local(KnownFolder::LocalAppData, temp.File(c.localAppData));
    ScopedKnownFolder tmp(KnownFolder::Temp, temp.File("tmp"));

    std::string folder;
    ASSERT_TRUE(GetUpdaterDataFolder(folder));
    // Exactly one backslash after the temporary folder's own trailing one.
    EXPECT_EQ(folder, temp.File("tmp") + "\\Novra\\KROUpdater\\1.0");
    EXPECT_TRUE(PathExists(folder));
  }
}

TEST(GetUpdaterDataFolder, FailsAndKeepsOutputWhenNoBaseIsUsable) {
  TempFolder temp;
  testsupport::WriteFileBytes(temp.File("file"), "x");
  // Both bases lie below a regular file, so the fallback fails as well as the first choice.
  ScopedKnownFolder local(KnownFolder::LocalAppData, temp.File("file\\local"));
  ScopedKnownFolder tmp(KnownFolder::Temp, temp.File("file\\tmp"));
  std::string folder = "unchanged";
  EXPECT_FALSE(GetUpdaterDataFolder(folder));
  EXPECT_EQ(folder, "unchanged");
}

TEST(AppendInventoryFolder, ComposesThePathWithoutTouchingTheDisk) {
  TempFolder temp;
  // With or without a trailing backslash the result must be the same. The loop variable is a copy
  // because the function extends its argument in place.
  for (std::string root : {temp.File("missing"), temp.File("missing") + "\\"}) {
    EXPECT_TRUE(AppendInventoryFolder(root));
    EXPECT_EQ(root, temp.File("missing") + "\\Novra\\KROUpdaterInventory\\1.0");
  }
  EXPECT_FALSE(PathExists(temp.File("missing")));
}

TEST(UpdaterProgramPaths, LieUnderCommonFilesWhetherOrNotInstalled) {
  TempFolder temp;
  ScopedKnownFolder common(KnownFolder::CommonFilesX86, temp.Path());
  const std::string tbx = temp.Path() + "\\Novra\\HASK\\Qirel\\TBX\\";
  std::string path = "stale";
  // Success means only that the base folder was found: nothing is installed below it here.
  ASSERT_TRUE(GetStartupAgentPath(path));
  EXPECT_EQ(path, tbx + "StartupAgent.exe");
  path = "stale";
  ASSERT_TRUE(GetNotifierPath(path));
  EXPECT_EQ(path, tbx + "KRO Updates Notifier.exe");
  // Asking for the paths must not make any folder on the way.
  EXPECT_FALSE(PathExists(temp.File("Novra")));
}

TEST(UpdaterProgramPaths, AreEmptyWithoutCommonFiles) {
  TempFolder temp;
  // With the base missing, the output is cleared, whereas GetUpdaterDataFolder leaves its output
  // unchanged on failure. The old value is set again before the second call so that each function
  // is seen to clear it.
  ScopedKnownFolder common(KnownFolder::CommonFilesX86, temp.File("missing"));
  std::string path = "stale";
  EXPECT_FALSE(GetStartupAgentPath(path));
  EXPECT_EQ(path, "");
  path = "stale";
  EXPECT_FALSE(GetNotifierPath(path));
  EXPECT_EQ(path, "");
}

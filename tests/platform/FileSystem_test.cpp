/*
 * Checks the path helpers on plain strings, and the folder and file operations inside a temporary
 * folder made for each test. Creating a folder tree relies on finding parent folders, so the
 * length limit of the parent lookup also decides what gets created.
 */
#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include "support/TestSupport.h"

TEST(JoinPath, PutsExactlyOneBackslashBetweenParts) {
  EXPECT_EQ(JoinPath("C:\\Temp\\", "Novra"), "C:\\Temp\\Novra");
  EXPECT_EQ(JoinPath("C:\\Temp", "Novra"), "C:\\Temp\\Novra");
  EXPECT_EQ(JoinPath("", "x"), "x");
  EXPECT_EQ(JoinPath("C:\\a", ""), "C:\\a");
  // The parts are only joined; ".." is not resolved.
  EXPECT_EQ(JoinPath("C:\\a", "..\\b"), "C:\\a\\..\\b");
}

TEST(GetParentFolder, CutsAtTheLastBackslashBelowTheLengthLimit) {
  EXPECT_EQ(GetParentFolder("C:\\a\\b\\"), "C:\\a\\b");
  EXPECT_EQ(GetParentFolder("C:\\a"), "C:");
  EXPECT_EQ(GetParentFolder("file.txt"), "");
  // Three bytes of "C:\" plus kMaxPathBytes - 4 make kMaxPathBytes - 1, the longest path still
  // cut. One more byte gives an empty parent.
  std::string path = "C:\\" + std::string(kMaxPathBytes - 4, 'a');
  ASSERT_EQ(path.size(), kMaxPathBytes - 1);
  EXPECT_EQ(GetParentFolder(path), "C:");
  EXPECT_EQ(GetParentFolder(path + "b"), "");
}

TEST(CreateDirectoryRecursive, CreatesMissingParentsInOrder) {
  testsupport::TempFolder temp;
  std::string deep = JoinPath(JoinPath(temp.File("x"), "y"), "z");
  EXPECT_FALSE(PathExists(temp.File("x")));
  EXPECT_TRUE(CreateDirectoryRecursive(deep));
  EXPECT_TRUE(PathExists(deep));
  // A folder that already exists counts as success.
  EXPECT_TRUE(CreateDirectoryRecursive(deep));
}

TEST(CreateDirectoryRecursive, FailsWhenAParentIsAFile) {
  testsupport::TempFolder temp;
  testsupport::WriteFileBytes(temp.File("file"), "x");
  std::string below = JoinPath(JoinPath(temp.File("file"), "y"), "z");
  EXPECT_FALSE(CreateDirectoryRecursive(below));
  EXPECT_FALSE(PathExists(JoinPath(temp.File("file"), "y")));
}

TEST(CreateDirectoryRecursive, DoesNotWalkUpFromAnOverlongPath) {
  testsupport::TempFolder temp;
  // The overlong path yields no parent, so even "missing", which could be created, is left alone.
  std::string path = JoinPath(temp.File("missing"), std::string(kMaxPathBytes, 'a'));
  EXPECT_FALSE(CreateDirectoryRecursive(path));
  EXPECT_FALSE(PathExists(temp.File("missing")));
}

TEST(FileSystem, RemovesFilesAndReadsTheirTime) {
  testsupport::TempFolder temp;
  std::string file = temp.File("a.txt");
  int64_t stamp = 42;
  EXPECT_FALSE(GetFileModifiedTime(file, stamp));
  // A failed read leaves the caller's value untouched.
  EXPECT_EQ(stamp, 42);
  EXPECT_FALSE(RemoveFile(file));
  testsupport::WriteFileBytes(file, "x");
  EXPECT_TRUE(PathExists(file));
  ASSERT_TRUE(GetFileModifiedTime(file, stamp));
  // Some time after 2020 in 100-ns units since 1601.
  EXPECT_GT(stamp, 132223104000000000LL);
  EXPECT_TRUE(RemoveFile(file));
  EXPECT_FALSE(PathExists(file));
  // A folder is refused, even though it exists.
  EXPECT_FALSE(RemoveFile(temp.Path()));
}

#include "platform/ShellPath.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/TestSupport.h"

namespace {

using platform::CreateFolderResult;

enum class Step {
  Append,
  RenameExtension,
  RemoveExtension,
  AddExtension,
  RemoveFileSpec,
  FindFileName,
  IsFileSpec
};

struct Row {
  Step step;
  std::string path;
  std::string argument;  // what is appended or the extension, where the step takes one
  bool result;           // the step's result; true for the steps that have none
  std::string expected;  // the path afterwards, or the file name found
};

// The step's result and the path it leaves, or the name it finds.
std::pair<bool, std::string> RunStep(const Row& row) {
  std::string path = row.path;
  switch (row.step) {
    case Step::Append:
      return {platform::AppendToPath(path, row.argument), path};
    case Step::RenameExtension:
      return {platform::RenamePathExtension(path, row.argument), path};
    case Step::RemoveExtension:
      platform::RemovePathExtension(path);
      return {true, path};
    case Step::AddExtension:
      return {platform::AddPathExtension(path, row.argument), path};
    case Step::RemoveFileSpec:
      return {platform::RemovePathFileSpec(path), path};
    case Step::FindFileName:
      return {true, platform::FindPathFileName(path)};
    case Step::IsFileSpec:
      return {platform::IsPathFileSpec(path), path};
  }
  return {false, path};
}

// A folder name of this many characters, to bring a path to the buffer's limit.
std::string Filler(std::size_t units) { return std::string(units, 'd'); }
// U+1F600: four bytes of UTF-8, two units of UTF-16.
const std::string kFace = "\xF0\x9F\x98\x80";
std::string Faces(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += kFace;
  return text;
}

// What the shell gives, measured under Wine; where Windows documents otherwise, the row says
// so. The limit: 259 units and the terminating zero fit the buffer, 260 do not.
const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {Step::Append, "C:\\logs", "kroun.log", true, "C:\\logs\\kroun.log"},
      {Step::Append, "C:\\logs\\", "kroun.log", true, "C:\\logs\\kroun.log"},
      {Step::Append, "C:\\logs", "\\kroun.log", true, "C:\\logs\\kroun.log"},
      {Step::Append, "C:\\logs\\..\\temp", "kroun.log", true, "C:\\temp\\kroun.log"},
      {Step::Append, "C:\\logs\\.\\sub", "kroun.log", true, "C:\\logs\\sub\\kroun.log"},
      {Step::Append, "C:\\a\\..\\..\\b", "x", true, "C:\\b\\x"},
      {Step::Append, "C:\\logs", "sub\\..\\kroun.log", true, "C:\\logs\\kroun.log"},
      {Step::Append, ".\\logs", "x", true, "logs\\x"},
      // Windows documents "\logs\x" here; Wine keeps the leading "..".
      {Step::Append, "..\\logs", "x", true, "..\\logs\\x"},
      {Step::Append, "C:\\logs/sub", "kroun.log", true, "C:\\logs/sub\\kroun.log"},
      {Step::Append, "C:\\logs", "D:\\other.log", true, "D:\\other.log"},
      {Step::Append, "C:", "kroun.log", true, "C:\\kroun.log"},
      {Step::Append, "", "kroun.log", true, "kroun.log"},
      {Step::Append, "C:\\logs", "", true, "C:\\logs"},
      {Step::Append, "\\\\server\\share", "kroun.log", true, "\\\\server\\share\\kroun.log"},
      {Step::Append, "C:\\" + Filler(246), "kroun.log", true, "C:\\" + Filler(246) + "\\kroun.log"},
      {Step::Append, "C:\\" + Filler(247), "kroun.log", false, "C:\\" + Filler(247)},
      // 505 bytes of UTF-8, but 259 units of UTF-16: the limit counts units.
      {Step::Append, "C:\\" + Faces(123), "kroun.log", true, "C:\\" + Faces(123) + "\\kroun.log"},
      {Step::RenameExtension, "C:\\logs\\kroun.log", ".trace", true, "C:\\logs\\kroun.trace"},
      {Step::RenameExtension, "C:\\a.b\\kroun", ".trace", true, "C:\\a.b\\kroun.trace"},
      {Step::RenameExtension, "archive.tar.gz", ".trace", true, "archive.tar.trace"},
      {Step::RenameExtension, "kroun.my log", ".trace", true, "kroun.my log.trace"},
      {Step::RenameExtension, "C:\\a.x/b", ".trace", true, "C:\\a.trace"},
      {Step::RenameExtension, "C:\\logs\\", ".trace", true, "C:\\logs\\.trace"},
      {Step::RenameExtension, "C:\\" + Filler(250) + ".log", ".trace", true,
       "C:\\" + Filler(250) + ".trace"},
      {Step::RenameExtension, "C:\\" + Filler(251) + ".log", ".trace", false,
       "C:\\" + Filler(251) + ".log"},
      {Step::RemoveExtension, "C:\\logs\\kroun.log", "", true, "C:\\logs\\kroun"},
      {Step::RemoveExtension, "C:\\logs.d\\kroun", "", true, "C:\\logs.d\\kroun"},
      {Step::RemoveExtension, "my file.x y", "", true, "my file.x y"},
      {Step::RemoveExtension, "a.b/c", "", true, "a"},
      {Step::AddExtension, "C:\\logs\\kroun 1-2-2026 00-00-00", ".log", true,
       "C:\\logs\\kroun 1-2-2026 00-00-00.log"},
      {Step::AddExtension, "kroun.log", ".txt", false, "kroun.log"},
      // Refused before the shell is asked: Windows documents ".exe" for an empty extension.
      {Step::AddExtension, "kroun", "", false, "kroun"},
      {Step::RemoveFileSpec, "C:\\logs\\kroun.log", "", true, "C:\\logs"},
      {Step::RemoveFileSpec, "C:\\kroun.log", "", true, "C:\\"},
      {Step::RemoveFileSpec, "\\kroun.log", "", true, "\\"},
      {Step::RemoveFileSpec, "kroun.log", "", true, ""},
      {Step::RemoveFileSpec, "C:\\logs/kroun.log", "", true, "C:\\"},
      {Step::RemoveFileSpec, "\\\\server\\share\\x", "", true, "\\\\server\\share"},
      // A server's two backslashes stay, with nothing after them or only its name.
      {Step::RemoveFileSpec, "\\\\server\\share", "", true, "\\\\server"},
      {Step::RemoveFileSpec, "\\\\server", "", true, "\\\\"},
      {Step::RemoveFileSpec, "\\\\", "", false, "\\\\"},
      {Step::RemoveFileSpec, "C:\\", "", false, "C:\\"},
      {Step::FindFileName, "C:\\logs\\kroun.log", "", true, "kroun.log"},
      {Step::FindFileName, "C:\\logs/kroun.log", "", true, "kroun.log"},
      {Step::FindFileName, "C:kroun.log", "", true, "kroun.log"},
      {Step::FindFileName, "C:\\logs\\", "", true, "logs\\"},
      {Step::IsFileSpec, "kroun.log", "", true, "kroun.log"},
      {Step::IsFileSpec, "sub\\kroun.log", "", false, "sub\\kroun.log"},
      {Step::IsFileSpec, "C:kroun.log", "", false, "C:kroun.log"},
      {Step::IsFileSpec, "sub/kroun.log", "", true, "sub/kroun.log"},
  };
  return rows;
}

const char* StepName(Step step) {
  switch (step) {
    case Step::Append:
      return "PathAppendW";
    case Step::RenameExtension:
      return "PathRenameExtensionW";
    case Step::RemoveExtension:
      return "PathRemoveExtensionW";
    case Step::AddExtension:
      return "PathAddExtensionW";
    case Step::RemoveFileSpec:
      return "PathRemoveFileSpecW";
    case Step::FindFileName:
      return "PathFindFileNameW";
    case Step::IsFileSpec:
      return "PathIsFileSpecW";
  }
  return "?";
}

TEST(ShellPath, EveryStepGivesWhatTheShellGivesForTheSamplePaths) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(std::string(StepName(row.step)) + " [" + row.path + "] [" + row.argument + "]");
    auto [result, path] = RunStep(row);
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(path, row.expected);
  }
}

TEST(CreateFolderWithParents, MakesEveryMissingFolderOfAFullPath) {
  testsupport::TempFolder temp;
  std::string deep = temp.File("a\\b\\c");
  EXPECT_EQ(platform::CreateFolderWithParents(deep), CreateFolderResult::Created);
  EXPECT_TRUE(PathExists(deep));
  EXPECT_EQ(platform::CreateFolderWithParents(deep), CreateFolderResult::AlreadyExists);
  EXPECT_EQ(platform::CreateFolderWithParents(deep + "\\"), CreateFolderResult::AlreadyExists);
  EXPECT_EQ(platform::CreateFolderWithParents(temp.File("up\\..\\made\\.\\below")),
            CreateFolderResult::Created);
  EXPECT_TRUE(PathExists(temp.File("made\\below")));
}

TEST(CreateFolderWithParents, FailsBelowAFile) {
  testsupport::TempFolder temp;
  testsupport::WriteFileBytes(temp.File("file"), "x");
  EXPECT_EQ(platform::CreateFolderWithParents(temp.File("file\\x\\y")), CreateFolderResult::Failed);
  EXPECT_FALSE(PathExists(temp.File("file\\x")));
  // The file itself counts as there, as the shell says of it.
  EXPECT_EQ(platform::CreateFolderWithParents(temp.File("file")),
            CreateFolderResult::AlreadyExists);
}

TEST(CreateFolderWithParents, RefusesARelativePathAndMakesNothing) {
  testsupport::TempFolder temp;
  testsupport::ScopedCurrentFolder inside(temp.Path());
  for (const char* relative : {"logs", "logs\\deeper", ".\\logs", "", "..\\logs"}) {
    SCOPED_TRACE(relative);
    EXPECT_EQ(platform::CreateFolderWithParents(relative), CreateFolderResult::Failed);
  }
  EXPECT_TRUE(testsupport::ListFolder(temp.Path()).empty());
}

}  // namespace

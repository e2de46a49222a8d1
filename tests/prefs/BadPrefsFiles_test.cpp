// Preference files as another program, a crash or a vandal may leave them: each one loads to a
// document that keeps what it holds, or counts as corrupt, and nothing else is lost.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "prefs/ExpatDOMBuilder.h"
#include "prefs/PrefsTestSupport.h"
#include "prefs/PrefsWriter.h"
#include "prefs/ResourceLocker.h"

using prefstest::kDeclaration;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;
using vex::XMLDocumentNode;

namespace {

using prefstest::EntityBomb;
using prefstest::Repeated;
using prefstest::Utf16;

constexpr std::size_t kDepth = 100000;
constexpr std::size_t kLargeBytes = 50u << 20;

std::string FileOf(const std::string& body) {
  return std::string(kDeclaration) + "<Preferences>\n" + body + "</Preferences>\n";
}

const std::string kKept = "<ProxyPort>8080</ProxyPort>\n";

std::string Deep(bool closed) {
  return Repeated("<d>", kDepth) + "x" + (closed ? Repeated("</d>", kDepth) + "\n" : "");
}

// The element nesting below an element, counted without recursion.
std::size_t DepthBelow(const XMLDocumentNode* node) {
  std::size_t depth = 0;
  while (node != nullptr && !node->GetChildren().empty()) {
    node = node->GetChildren().front();
    ++depth;
  }
  return depth;
}

// A document set up as the preference objects set theirs up: loaded, then locked.
struct LockedDocument {
  explicit LockedDocument(const std::string& file) : lock(file, 3000), prefs("", "Preferences") {
    prefs.Load(file);
    prefs.SetLockPolicy(&lock);
  }
  vex::ResourceLocker lock;
  vex::PrefsWriter prefs;
};

std::string ReadText(vex::PrefsWriter& prefs, const std::string& name) {
  std::string value;
  EXPECT_TRUE(prefs.GetValue(name, value, std::string("<default>")));
  return value;
}

enum class Outcome {
  Loads,    // what the file holds reads back, and a save keeps it
  Corrupt,  // reads give defaults and writes fail, the file untouched, until a load that
            // holds the lock replaces it with an empty document
};

struct Case {
  const char* name;
  std::string bytes;
  Outcome outcome;
  bool holdsKept;            // the file holds ProxyPort 8080
  std::size_t foreignDepth;  // elements nested below the foreign element "d"
  std::size_t foreignText;   // bytes of text in the innermost "d"
};

std::vector<Case> Cases() {
  return {
      {"empty", "", Outcome::Loads, false, 0, 0},
      {"not XML", "ProxyPort=8080\n", Outcome::Corrupt, false, 0, 0},
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + FileOf(kKept), Outcome::Loads, true, 0, 0},
      {"UTF-16",
       Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\" ?>\n<Preferences>\n" + kKept +
             "</Preferences>\n"),
       Outcome::Loads, true, 0, 0},
      {"50 MB", FileOf(kKept + "<d>" + std::string(kLargeBytes, 'x') + "</d>\n"), Outcome::Loads,
       true, 0, kLargeBytes},
      {"nested 100,000 deep", FileOf(kKept + Deep(/*closed=*/true)), Outcome::Loads, true,
       kDepth - 1, 1},
      {"nested 100,000 deep and cut off", FileOf(kKept + Deep(/*closed=*/false)), Outcome::Corrupt,
       false, 0, 0},
      {"an entity expansion bomb", EntityBomb(kKept), Outcome::Corrupt, false, 0, 0},
      {"a second root", FileOf(kKept) + "<Preferences>\n</Preferences>\n", Outcome::Corrupt, false,
       0, 0},
      {"cut off inside a tag", FileOf(kKept).substr(0, std::string(kDeclaration).size() + 20),
       Outcome::Corrupt, false, 0, 0},
  };
}

class BadPrefsFilesTest : public ::testing::Test {
 protected:
  testsupport::TempFolder temp;
  std::string path = temp.File("NovraUpdaterPrefs.dat");
};

}  // namespace

TEST_F(BadPrefsFilesTest, EachFileLoadsWhatItHoldsOrCountsAsCorruptAndLosesNothingElse) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    RemoveFile(path);
    if (!c.bytes.empty() || c.outcome == Outcome::Loads) WriteFileBytes(path, c.bytes);
    if (c.outcome == Outcome::Loads) {
      {
        LockedDocument document(path);
        EXPECT_EQ(ReadText(document.prefs, "ProxyPort"), c.holdsKept ? "8080" : "<default>");
        ASSERT_TRUE(document.prefs.SetValue("LogLevel", 2));
      }
      const std::string saved = ReadFileBytes(path);
      EXPECT_TRUE(vex::ReaderAccepts(saved));
      // What was kept is in UTF-8 now, as this writer writes every file.
      EXPECT_EQ(saved.compare(0, std::string(kDeclaration).size(), kDeclaration), 0);
      LockedDocument reread(path);
      EXPECT_EQ(ReadText(reread.prefs, "ProxyPort"), c.holdsKept ? "8080" : "<default>");
      EXPECT_EQ(ReadText(reread.prefs, "LogLevel"), "2");
      XMLDocumentNode* foreign = reread.prefs.FindElement("d", /*create=*/false);
      EXPECT_EQ(foreign != nullptr, c.foreignText > 0);
      if (foreign != nullptr) {
        EXPECT_EQ(DepthBelow(foreign), c.foreignDepth);
        const XMLDocumentNode* innermost = foreign;
        while (!innermost->GetChildren().empty()) innermost = innermost->GetChildren().front();
        EXPECT_EQ(innermost->GetText().size(), c.foreignText);
      }
      continue;
    }
    {
      LockedDocument document(path);
      EXPECT_EQ(document.prefs.GetRoot(), nullptr);
      EXPECT_EQ(ReadText(document.prefs, "ProxyPort"), "<default>");
      EXPECT_FALSE(document.prefs.SetValue("LogLevel", 2));
      EXPECT_EQ(ReadFileBytes(path), c.bytes);
      // As the uninstall reset loads: under its own hold, which may throw the file away.
      document.prefs.Load(path);
      EXPECT_FALSE(PathExists(path));
      ASSERT_TRUE(document.prefs.SetValue("LogLevel", 2));
    }
    EXPECT_EQ(ReadFileBytes(path), FileOf("<LogLevel>2</LogLevel>\n"));
  }
}

// The user preference file: its 42 keys and their defaults, what construction does to the
// file (the uninstall marker, a daily task the user removed), and another process's writes.
#include "prefs/NovraUpdaterPrefs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "platform/FileSystem.h"
#include "prefs/AdminPrefsTestSupport.h"
#include "prefs/PrefsTestSupport.h"
#include "scheduler/FakeScheduler.h"
#include "scheduler/TaskNames.h"
#include "scheduler/TaskScheduler.h"
#include "scheduler/TaskSchedulerAccess.h"
#include "support/HostRun.h"
#include "support/TestSupport.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

template <typename T>
std::string Text(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

template <typename T>
std::string Read(vex::BasicPref<T>& item) {
  T value{};
  return item.Get(value) ? Text(value) : "<failed>";
}

template <typename V>
std::string Read(vex::MapPref<std::string, V>& item) {
  std::map<std::string, V> map;
  if (!item.Get(map)) return "<failed>";
  std::string text = "{";
  for (const auto& entry : map) text += entry.first + "=" + Text(entry.second) + ";";
  return text + "}";
}

// Every item in the order of the file's declaration, with what a read gives.
Entries ReadAll(NovraUpdaterPrefs& p) {
  Entries entries;
  for (const vex::PrefItem& item : p.GetItems()) {
    std::visit([&entries](auto* each) { entries.emplace_back(each->GetName(), Read(*each)); },
               item);
  }
  return entries;
}

// A value of each item that is not its default, with the text a read of it gives.
template <typename T>
struct Sample {
  T value;
  std::string text;
};
Sample<bool> SampleOf(vex::BasicPref<bool>& item) {
  return {!item.GetDefault(), item.GetDefault() ? "0" : "1"};
}
Sample<int> SampleOf(vex::BasicPref<int>& item) {
  return {item.GetDefault() + 7, Text(item.GetDefault() + 7)};
}
Sample<unsigned long> SampleOf(vex::BasicPref<unsigned long>& item) {
  return {item.GetDefault() + 7, Text(item.GetDefault() + 7)};
}
Sample<std::string> SampleOf(vex::BasicPref<std::string>& item) {
  return {"D:\\" + item.GetName(), "D:\\" + item.GetName()};
}
Sample<std::map<std::string, bool>> SampleOf(vex::MapPref<std::string, bool>& item) {
  return {{{item.GetName(), true}}, "{" + item.GetName() + "=1;}"};
}
Sample<std::map<std::string, std::string>> SampleOf(vex::MapPref<std::string, std::string>& item) {
  return {{{item.GetName(), "a & b"}}, "{" + item.GetName() + "=a & b;}"};
}

std::string FileOf(const std::string& body) {
  return std::string(prefstest::kDeclaration) + "<Preferences>\n" + body + "</Preferences>\n";
}

// A machine of the test's own, whose scheduler is the fake.
class NovraUpdaterPrefsTest : public ::testing::Test {
 protected:
  NovraUpdaterPrefsTest()
      : tasks(std::make_shared<faketasks::FakeState>()),
        scheduler(faketasks::MakeFakePlatform(
            tasks, /*vista=*/true,
            boost::posix_time::ptime(boost::gregorian::date(2026, 12, 24),
                                     boost::posix_time::hours(9)))) {}

  std::unique_ptr<NovraUpdaterPrefs> Construct() {
    return std::make_unique<NovraUpdaterPrefs>(scheduler);
  }
  void WritePrefs(const std::string& body) {
    CreateDirectoryRecursive(machine.DataFolder());
    testsupport::WriteFileBytes(machine.PrefsFile(), FileOf(body));
  }
  std::string Prefs() const {
    return PathExists(machine.PrefsFile()) ? testsupport::ReadFileBytes(machine.PrefsFile())
                                           : "<no file>";
  }
  std::string Marker() const { return JoinPath(machine.InventoryFolder(), "uninstallts"); }

  testsupport::HostMachine machine;
  std::shared_ptr<faketasks::FakeState> tasks;
  scheduler::SchedulerPlatform scheduler;
};

}  // namespace

TEST_F(NovraUpdaterPrefsTest, AFreshObjectReadsEveryDefaultAndWritesNoFile) {
  std::unique_ptr<NovraUpdaterPrefs> prefs = Construct();
  const std::string data = machine.DataFolder();
  const Entries expected = {
      {"AutoCheck", "1"},
      {"Automatic", "0"},
      {"AutoCheckType", "0"},
      {"DownloadDir", JoinPath(data, "Install")},
      {"UserCache", JoinPath(machine.LocalAppData(), "Novra")},
      {"UserCacheTillKROUPdater",
       JoinPath(JoinPath(machine.LocalAppData(), "Novra"), "KROUpdater")},
      {"DisplayLang", ""},
      {"IsFirstRun", "1"},
      {"IsScheduledTaskAdded", "0"},
      {"IsScheduledTaskNeeded", "1"},
      {"InBackground", "0"},
      {"InTrayIcon", "0"},
      {"AutoCheckFreq", "0"},
      {"UpdaterPrefSchedCheckFreq", "0"},
      {"LastDateCheck", ""},
      {"uninstallts", ""},
      {"UpdaterDailyScheduledTimeHH", "2"},
      {"UpdaterDailyScheduledTimeMM", "0"},
      {"ShowNewProducts", "0"},
      {"SilentCheck", "0"},
      {"ApplicationsEnabled", "{}"},
      {"NotificationMessage", "{}"},
      {"ChannelsInstalled", "{}"},
      {"ChannelsEnabled", "{}"},
      {"DXRChannels", "{}"},
      {"Launch", ""},
      {"ProxyServer", ""},
      {"ProxyPort", ""},
      {"ConnectionType", "0"},
      {"LogFile", JoinPath(data, "krou.log")},
      {"logFileLib", JoinPath(data, "krouuLib.log")},
      {"InstallerLogFile", JoinPath(data, "kroui.log")},
      {"NotificationLogFile", JoinPath(data, "kroun.log")},
      {"StartupLogFile", JoinPath(data, "kroul.log")},
      {"SilentNotificationLogFile", JoinPath(data, "krous.log")},
      {"LogLevel", "2"},
      {"OSVersion", ""},
      {"QZUVersion", ""},
      {"WebFeedOverriddenURL", ""},
      {"WebFeedEtag", ""},
      {"WebFeedSize", "0"},
      {"WebFeedSeqNo", "0"},
  };
  EXPECT_EQ(ReadAll(*prefs), expected);
  EXPECT_EQ(prefs->GetPath(), machine.PrefsFile());
  EXPECT_EQ(NovraUpdaterPrefs::GetDefaultLogFile(), JoinPath(data, "krou.log"));
  EXPECT_EQ(NovraUpdaterPrefs::GetDefaultNotificationLogFile(), JoinPath(data, "kroun.log"));
  EXPECT_EQ(Prefs(), "<no file>");
}

TEST_F(NovraUpdaterPrefsTest, EachKeyIsWrittenOnItsOwnLineInTheOrderFirstWritten) {
  std::unique_ptr<NovraUpdaterPrefs> p = Construct();
  bool ok = p->AutoCheck.Set(false) && p->Automatic.Set(1) && p->AutoCheckType.Set(2) &&
            p->DownloadDir.Set("D:\\dl") && p->UserCache.Set("D:\\cache") &&
            p->UserCacheTillKROUPdater.Set("D:\\till") && p->DisplayLang.Set("fr_FR") &&
            p->IsFirstRun.Set(false) && p->IsScheduledTaskAdded.Set(true) &&
            p->IsScheduledTaskNeeded.Set(false) && p->InBackground.Set(true) &&
            p->InTrayIcon.Set(true) && p->AutoCheckFreq.Set(7) &&
            p->UpdaterPrefSchedCheckFreq.Set(3) && p->SetLastDateCheck("2026-12-24T02:00:00") &&
            p->uninstallts.Set("T1") && p->UpdaterDailyScheduledTimeHH.Set(5) &&
            p->UpdaterDailyScheduledTimeMM.Set(30) && p->ShowNewProducts.Set(true) &&
            p->SilentCheck.Set(true) && p->ApplicationsEnabled.Set({{"a", true}, {"b", false}}) &&
            p->NotificationMessage.Set({{"k", "hello & <bye>"}}) &&
            p->ChannelsInstalled.Set({{"c", true}}) && p->ChannelsEnabled.Set({}) &&
            p->DXRChannels.Set({{"d", false}}) && p->Launch.Set("now") &&
            p->ProxyServer.Set("proxy.example") && p->ProxyPort.Set("8080") &&
            p->ConnectionType.Set(1) && p->LogFile.Set("D:\\krou.log") &&
            p->logFileLib.Set("D:\\krouuLib.log") && p->InstallerLogFile.Set("D:\\kroui.log") &&
            p->NotificationLogFile.Set("D:\\kroun.log") && p->StartupLogFile.Set("D:\\kroul.log") &&
            p->SilentNotificationLogFile.Set("D:\\krous.log") && p->LogLevel.Set(3) &&
            p->OSVersion.Set("6.1.7601") && p->QZUVersion.Set("1.2") &&
            p->WebFeedOverriddenURL.Set("https://feed.example/x?a=1&b=2") &&
            p->WebFeedEtag.Set("\"abc\"") && p->WebFeedSize.Set(4294967295ul) &&
            p->WebFeedSeqNo.Set(9ul) &&
            // Written again, a map moves to the end; a single value keeps its line.
            p->AutoCheck.Set(true) && p->ApplicationsEnabled.Set({{"z", true}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(
      Prefs(),
      FileOf("<AutoCheck>1</AutoCheck>\n"
             "<Automatic>1</Automatic>\n"
             "<AutoCheckType>2</AutoCheckType>\n"
             "<DownloadDir>D:\\dl</DownloadDir>\n"
             "<UserCache>D:\\cache</UserCache>\n"
             "<UserCacheTillKROUPdater>D:\\till</UserCacheTillKROUPdater>\n"
             "<DisplayLang>fr_FR</DisplayLang>\n"
             "<IsFirstRun>0</IsFirstRun>\n"
             "<IsScheduledTaskAdded>1</IsScheduledTaskAdded>\n"
             "<IsScheduledTaskNeeded>0</IsScheduledTaskNeeded>\n"
             "<InBackground>1</InBackground>\n"
             "<InTrayIcon>1</InTrayIcon>\n"
             "<AutoCheckFreq>7</AutoCheckFreq>\n"
             "<UpdaterPrefSchedCheckFreq>3</UpdaterPrefSchedCheckFreq>\n"
             "<LastDateCheck>2026-12-24T02:00:00</LastDateCheck>\n"
             "<uninstallts>T1</uninstallts>\n"
             "<UpdaterDailyScheduledTimeHH>5</UpdaterDailyScheduledTimeHH>\n"
             "<UpdaterDailyScheduledTimeMM>30</UpdaterDailyScheduledTimeMM>\n"
             "<ShowNewProducts>1</ShowNewProducts>\n"
             "<SilentCheck>1</SilentCheck>\n"
             "<NotificationMessage>\n"
             "<MapPrefEntry MapPrefKey=\"k\">hello &amp; &lt;bye&gt;</MapPrefEntry>\n"
             "</NotificationMessage>\n"
             "<ChannelsInstalled>\n"
             "<MapPrefEntry MapPrefKey=\"c\">1</MapPrefEntry>\n"
             "</ChannelsInstalled>\n"
             "<ChannelsEnabled></ChannelsEnabled>\n"
             "<DXRChannels>\n"
             "<MapPrefEntry MapPrefKey=\"d\">0</MapPrefEntry>\n"
             "</DXRChannels>\n"
             "<Launch>now</Launch>\n"
             "<ProxyServer>proxy.example</ProxyServer>\n"
             "<ProxyPort>8080</ProxyPort>\n"
             "<ConnectionType>1</ConnectionType>\n"
             "<LogFile>D:\\krou.log</LogFile>\n"
             "<logFileLib>D:\\krouuLib.log</logFileLib>\n"
             "<InstallerLogFile>D:\\kroui.log</InstallerLogFile>\n"
             "<NotificationLogFile>D:\\kroun.log</NotificationLogFile>\n"
             "<StartupLogFile>D:\\kroul.log</StartupLogFile>\n"
             "<SilentNotificationLogFile>D:\\krous.log</SilentNotificationLogFile>\n"
             "<LogLevel>3</LogLevel>\n"
             "<OSVersion>6.1.7601</OSVersion>\n"
             "<QZUVersion>1.2</QZUVersion>\n"
             "<WebFeedOverriddenURL>https://feed.example/x?a=1&amp;b=2</WebFeedOverriddenURL>\n"
             "<WebFeedEtag>&quot;abc&quot;</WebFeedEtag>\n"
             "<WebFeedSize>4294967295</WebFeedSize>\n"
             "<WebFeedSeqNo>9</WebFeedSeqNo>\n"
             "<ApplicationsEnabled>\n"
             "<MapPrefEntry MapPrefKey=\"z\">1</MapPrefEntry>\n"
             "</ApplicationsEnabled>\n"));
  // A second object, as the next process would make, reads back what was written.
  std::unique_ptr<NovraUpdaterPrefs> again = Construct();
  EXPECT_EQ(ReadAll(*again), ReadAll(*p));
  EXPECT_EQ(Read(again->LastDateCheck), "2026-12-24T02:00:00");
}

// Each key of the declaration belongs to the object, gives the value that a file holds, and
// writes what the next process reads back.
TEST_F(NovraUpdaterPrefsTest, EveryDeclaredKeyIsOwnedLoadableAndSaved) {
  std::unique_ptr<NovraUpdaterPrefs> writer = Construct();
  ASSERT_EQ(writer->GetItems().size(), NovraUpdaterPrefs::kKeyCount);
  std::set<std::string> names;
  Entries written;
  for (const vex::PrefItem& item : writer->GetItems()) {
    std::visit(
        [&](auto* each) {
          EXPECT_EQ(each->GetOwner(), writer.get()) << each->GetName();
          EXPECT_TRUE(names.insert(each->GetName()).second) << each->GetName() << " twice";
          const auto sample = SampleOf(*each);
          EXPECT_TRUE(each->Set(sample.value)) << each->GetName();
          written.emplace_back(each->GetName(), sample.text);
        },
        item);
  }
  const std::string saved = Prefs();
  for (const std::string& name : names) {
    EXPECT_NE(saved.find("<" + name + ">"), std::string::npos) << name << " is not saved";
  }
  // Read as the file stands: a constructed object would reconcile the daily task's flags.
  std::unique_ptr<NovraUpdaterPrefs> reader = NovraUpdaterPrefs::OpenReadOnly(machine.DataFolder());
  EXPECT_EQ(ReadAll(*reader), written);
}

TEST_F(NovraUpdaterPrefsTest, WithoutADataFolderConstructionThrowsUnableToCreateFile) {
  const std::string blocker = machine.Root() + "\\blocker";
  testsupport::WriteFileBytes(blocker, "a file where the folders would go");
  testsupport::ScopedKnownFolder local(KnownFolder::LocalAppData, blocker + "\\local");
  testsupport::ScopedKnownFolder temp(KnownFolder::Temp, blocker + "\\tmp");
  try {
    Construct();
    ADD_FAILURE() << "constructed without a data folder";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Unable to create file!");
  }
}

TEST_F(NovraUpdaterPrefsTest, InstanceThrowsWithoutADataFolderAndTheNextCallTriesAgain) {
  EXPECT_EQ(prefstest::RunChild({"instance-retry", machine.Root()}), 0);
}

TEST_F(NovraUpdaterPrefsTest, AFileThatDoesNotParseGivesDefaultsRefusesWritesAndStays) {
  const std::string broken = FileOf("<LogLevel>5</LogLevel>\n<Unclosed>\n");
  CreateDirectoryRecursive(machine.DataFolder());
  testsupport::WriteFileBytes(machine.PrefsFile(), broken);
  std::unique_ptr<NovraUpdaterPrefs> prefs = Construct();
  EXPECT_EQ(Read(prefs->LogLevel), "2");
  EXPECT_FALSE(prefs->LogLevel.Set(4));
  EXPECT_EQ(testsupport::ReadFileBytes(machine.PrefsFile()), broken);
}

// Big- and little-endian UTF-16 with the byte-order mark, as installers write text files.
std::string Utf16Marker(const std::u16string& text, bool bigEndian) {
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? high : low;
    bytes += bigEndian ? low : high;
  }
  return bytes;
}

// UTF-32 with its byte-order mark, a unit a code point.
std::string Utf32Marker(const std::u32string& text, bool bigEndian) {
  std::string bytes = bigEndian ? std::string("\0\0\xFE\xFF", 4) : std::string("\xFF\xFE\0\0", 4);
  for (char32_t unit : text) {
    for (int k = 0; k < 4; ++k) {
      const int shift = bigEndian ? 24 - 8 * k : 8 * k;
      bytes += static_cast<char>(unit >> shift & 0xFF);
    }
  }
  return bytes;
}

TEST_F(NovraUpdaterPrefsTest, UninstallMarkerDiscardsTheFileOnlyWhenItsTokenChanged) {
  const std::string others = "<LogLevel>3</LogLevel>\n<ForeignKey a=\"1\">x</ForeignKey>\n";
  const std::string t1 = "<uninstallts>T1</uninstallts>\n";
  const std::string t0 = "<uninstallts>T0</uninstallts>\n";
  // "T1", then U+00E9 and U+1F600 (outside the Basic Multilingual Plane), as UTF-8.
  const std::string wide = "T\xC3\xA9\xF0\x9F\x98\x80";
  const std::string wideStored = "<uninstallts>" + wide + "</uninstallts>\n";
  struct Case {
    const char* name;
    bool marker;
    std::string markerBytes;  // "<folder>": a marker that cannot be read
    std::string stored;       // the file's body before construction
    std::string expected;     // the file's body after, "<same>" for untouched bytes
  } cases[] = {
      {"no marker", false, "", others, "<same>"},
      {"new token, none stored", true, "T\n", others, "<uninstallts>T</uninstallts>\n"},
      {"only the first word counts", true, "  T second\r\n", others,
       "<uninstallts>T</uninstallts>\n"},
      {"8-bit, another token stored", true, "T2", t1 + others, "<uninstallts>T2</uninstallts>\n"},
      {"8-bit, equal token", true, "T1\n", t1 + others, "<same>"},
      {"UTF-8 with a mark, equal token", true, "\xEF\xBB\xBFT1\r\n", t1 + others, "<same>"},
      {"UTF-8 with a mark, another token stored", true, "\xEF\xBB\xBFT1\r\n", t0 + others, t1},
      {"UTF-8 with a mark, beyond ASCII", true, "\xEF\xBB\xBF" + wide, t1 + others, wideStored},
      {"UTF-16 LE, equal token", true, Utf16Marker(u"T1\r\n", false), t1 + others, "<same>"},
      {"UTF-16 LE, another token stored", true, Utf16Marker(u" T1 second\r\n", false), t0 + others,
       t1},
      {"UTF-16 LE, beyond the Basic Multilingual Plane", true,
       Utf16Marker(u"T\u00E9\U0001F600\r\n", false), t1 + others, wideStored},
      {"UTF-16 LE, equal token beyond the Basic Multilingual Plane", true,
       Utf16Marker(u"T\u00E9\U0001F600", false), wideStored + others, "<same>"},
      {"UTF-16 BE, equal token", true, Utf16Marker(u"T1\n", true), t1 + others, "<same>"},
      {"UTF-16 BE, another token stored", true, Utf16Marker(u"T1\n", true), t0 + others, t1},
      // A token that the file cannot hold could never be remembered: it is not acted on.
      {"control character, another token stored", true,
       "T\x01"
       "1\n",
       t1 + others, "<same>"},
      {"control character, none stored", true,
       "T\x01"
       "1\n",
       others, "<same>"},
      {"UTF-16 LE, control character", true, Utf16Marker(u"T\u00011", false), t1 + others,
       "<same>"},
      {"invalid UTF-8 without a mark", true, "T\xC3(", t1 + others, "<same>"},
      // The marker is decoded whole: a zero unit ends nothing, and a token holding one, or a
      // unit that is no character, is one the file cannot store.
      {"UTF-16 LE, A, a zero unit, B", true, Utf16Marker(std::u16string(u"A\0B\r\n", 5), false),
       t1 + others, "<same>"},
      {"UTF-16 LE, a zero unit and then T2", true,
       std::string("\xFF\xFE\0\0T\0"
                   "2\0",
                   8),
       t1 + others, "<same>"},
      {"UTF-16 LE, a lone surrogate", true,
       Utf16Marker(u"T\xD800"
                   u"1",
                   false),
       t1 + others, "<same>"},
      {"8-bit, A, a zero, B", true, std::string("A\0B\n", 4), t1 + others, "<same>"},
      // A zero unit at the very end is the terminator some installers write; only one.
      {"UTF-16 LE, a terminator", true, Utf16Marker(std::u16string(u"T1\0", 3), false), t0 + others,
       t1},
      {"UTF-16 BE, a terminator, equal token", true, Utf16Marker(std::u16string(u"T1\0", 3), true),
       t1 + others, "<same>"},
      {"UTF-16 LE, two zero units at the end", true,
       Utf16Marker(std::u16string(u"T1\0\0", 4), false), t0 + others, "<same>"},
      {"8-bit, a terminator", true, std::string("T1\0", 3), t0 + others, t1},
      // A last odd byte is no whole unit and is left out.
      {"UTF-16 LE, a last odd byte", true, Utf16Marker(u"T1", false) + "X", t1 + others, "<same>"},
      // UTF-32 is read by its mark, which as UTF-16 would begin the text with a zero unit.
      {"UTF-32 LE, another token stored", true, Utf32Marker(U"T2\r\n", false), t1 + others,
       "<uninstallts>T2</uninstallts>\n"},
      {"UTF-32 BE, another token stored", true, Utf32Marker(U"T1\n", true), t0 + others, t1},
      {"UTF-32 LE, equal token beyond the Basic Multilingual Plane", true,
       Utf32Marker(U"T\u00E9\U0001F600", false), wideStored + others, "<same>"},
      {"UTF-32 LE, a terminator", true, Utf32Marker(std::u32string(U"T1\0", 3), false), t0 + others,
       t1},
      {"UTF-32 LE, no character", true, Utf32Marker(U"T", false) + std::string("\0\0\x11\0", 4),
       t1 + others, "<same>"},
      {"UTF-32 LE mark alone", true, std::string("\xFF\xFE\0\0", 4), others, "<same>"},
      // An empty token equals the empty default.
      {"empty marker, none stored", true, "", others, "<same>"},
      {"empty marker, a token stored", true, "", t1 + others, "<uninstallts></uninstallts>\n"},
      {"marker that cannot be read", true, "<folder>", others, "<same>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WritePrefs(c.stored);
    const std::string before = Prefs();
    testsupport::RemoveTree(machine.InventoryFolder());
    if (c.marker) {
      CreateDirectoryRecursive(machine.InventoryFolder());
      if (c.markerBytes == "<folder>") {
        CreateDirectoryRecursive(Marker());
      } else {
        testsupport::WriteFileBytes(Marker(), c.markerBytes);
      }
    }
    std::unique_ptr<NovraUpdaterPrefs> prefs = Construct();
    const std::string after = c.expected == "<same>" ? before : FileOf(c.expected);
    EXPECT_EQ(Prefs(), after);
    // The object goes on with the file as it is now, under its lock.
    EXPECT_EQ(Read(prefs->LogLevel), c.expected == "<same>" ? "3" : "2");
    EXPECT_FALSE(prefs->GetLockPolicy()->IsLocked());
    // The token was remembered or left alone: the next start discards nothing.
    prefs.reset();
    prefs = Construct();
    EXPECT_EQ(Prefs(), after);
    // The library only reads the marker.
    if (c.marker && c.markerBytes != "<folder>") {
      EXPECT_EQ(testsupport::ReadFileBytes(Marker()), c.markerBytes);
    }
  }
}

// A stored token that cannot be read (another process holds the file's lock past the
// time-out) is no different token: nothing is deleted or written, and the next
// construction, with the lock free, decides again.
TEST_F(NovraUpdaterPrefsTest, UninstallMarkerActsOnNothingWhileTheLockIsHeldElsewhere) {
  const std::string others = "<LogLevel>3</LogLevel>\n";
  const struct {
    const char* name;
    const char* markerToken;
    const char* afterRelease;  // the body once the lock is free again
  } cases[] = {
      {"equal token", "T1", "<uninstallts>T1</uninstallts>\n<LogLevel>3</LogLevel>\n"},
      {"another token", "T2", "<uninstallts>T2</uninstallts>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WritePrefs("<uninstallts>T1</uninstallts>\n" + others);
    const std::string before = Prefs();
    CreateDirectoryRecursive(machine.InventoryFolder());
    testsupport::WriteFileBytes(Marker(), std::string(c.markerToken) + "\n");
    const std::string held = machine.Root() + "\\held";
    const std::string go = machine.Root() + "\\go";
    RemoveFile(held);
    RemoveFile(go);
    testsupport::ChildProcess holder(prefstest::ChildProgram(),
                                     {"lock-hold-until", machine.PrefsFile(), held, go});
    ASSERT_TRUE(holder.Started());
    ASSERT_TRUE(prefstest::WaitForFile(held));
    {
      std::unique_ptr<NovraUpdaterPrefs> prefs = Construct();
      EXPECT_EQ(Prefs(), before);
    }
    testsupport::WriteFileBytes(go, "go");
    EXPECT_EQ(holder.Wait(), 0);
    std::unique_ptr<NovraUpdaterPrefs> prefs = Construct();
    EXPECT_EQ(Prefs(), FileOf(c.afterRelease));
  }
}

// A marker that opens but whose read fails is no marker, however much of it was read; the
// next construction, reading it whole, decides.
TEST_F(NovraUpdaterPrefsTest, UninstallMarkerWhoseReadFailsIsNoMarker) {
  const std::string stored = "<uninstallts>T1</uninstallts>\n<LogLevel>3</LogLevel>\n";
  const struct {
    const char* name;
    platform::FileReadFault fault;
    std::size_t afterBytes;
  } cases[] = {
      {"the first read fails", platform::FileReadFault::Read, 0},
      {"a read fails inside the token", platform::FileReadFault::Read, 1},
      {"a read fails after the token", platform::FileReadFault::Read, 2},
      {"the open is refused", platform::FileReadFault::Open, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WritePrefs(stored);
    const std::string before = Prefs();
    CreateDirectoryRecursive(machine.InventoryFolder());
    testsupport::WriteFileBytes(Marker(), "T2\n");
    {
      prefstest::ScopedReadFault fault(Marker(), c.fault, c.afterBytes);
      std::unique_ptr<NovraUpdaterPrefs> prefs = Construct();
      EXPECT_EQ(Prefs(), before);
      EXPECT_EQ(Read(prefs->LogLevel), "3");
    }
    std::unique_ptr<NovraUpdaterPrefs> prefs = Construct();
    EXPECT_EQ(Prefs(), FileOf("<uninstallts>T2</uninstallts>\n"));
  }
}

// Only a file that is not there is an empty document. One that is there but cannot be opened,
// sized or read to its end loads as nothing: construction with the marker holding the stored
// token (or another) deletes nothing, every read and write fails and nothing is written; once
// the cause is gone, the next operation reads the file.
TEST_F(NovraUpdaterPrefsTest, AFileThatCannotBeReadIsNeitherDiscardedNorWrittenUntilItCanBe) {
  const std::string body =
      "<uninstallts>T1</uninstallts>\n<LogLevel>3</LogLevel>\n<ForeignKey a=\"1\">x</ForeignKey>\n";
  const struct {
    const char* name;
    platform::FileReadFault fault;
    std::size_t afterBytes;
    bool real;  // a cause of the OS's own, not played
  } causes[] = {
      {"the open is refused", platform::FileReadFault::Open, 0, false},
      {"the size cannot be had", platform::FileReadFault::Size, 0, false},
      {"a read fails mid-file", platform::FileReadFault::Read, 70, false},
      // What was read is a whole document; the file may hold more.
      {"a read fails before the last byte", platform::FileReadFault::Read, FileOf(body).size() - 1,
       false},
      {"a real cause", platform::FileReadFault::Open, 0, true},
  };
  for (const char* token : {"T1", "T2"}) {
    for (const auto& c : causes) {
      SCOPED_TRACE(std::string(c.name) + ", marker " + token);
      WritePrefs(body);
      const std::string before = Prefs();
      CreateDirectoryRecursive(machine.InventoryFolder());
      testsupport::WriteFileBytes(Marker(), std::string(token) + "\n");
      std::unique_ptr<NovraUpdaterPrefs> prefs;
      {
        std::unique_ptr<prefstest::ScopedReadFault> played;
        std::unique_ptr<testsupport::UnreadableFile> real;
        if (c.real) {
          real = std::make_unique<testsupport::UnreadableFile>(machine.PrefsFile());
          if (!real->BindsThisProcess()) {
            // As root no permission keeps this process out: the end-to-end test runs a host
            // as another user for this cause.
            continue;
          }
          ASSERT_TRUE(real->Made()) << real->Cause();
        } else {
          played = std::make_unique<prefstest::ScopedReadFault>(machine.PrefsFile(), c.fault,
                                                                c.afterBytes);
        }
        prefs = Construct();
        EXPECT_TRUE(prefs->ReadFailed());
        for (const auto& entry : ReadAll(*prefs)) {
          EXPECT_EQ(entry.second, "<failed>") << entry.first;
        }
        // The session start's two values, and any other write.
        EXPECT_FALSE(prefs->NotificationLogFile.Set(JoinPath(machine.DataFolder(), "kroun.log")));
        EXPECT_FALSE(prefs->LogLevel.Set(2));
        EXPECT_FALSE(prefs->ApplicationsEnabled.Set({{"a", true}}));
        EXPECT_FALSE(prefs->Save());
        EXPECT_FALSE(prefs->GetLockPolicy()->IsLocked());
        EXPECT_TRUE(PathExists(machine.PrefsFile()));
      }
      // Nothing was written or deleted meanwhile (the test reads the file once it can).
      EXPECT_EQ(Prefs(), before);
      EXPECT_EQ(Read(prefs->LogLevel), "3");
      EXPECT_FALSE(prefs->ReadFailed());
      ASSERT_TRUE(prefs->LogLevel.Set(4));
      EXPECT_EQ(Prefs(), FileOf("<uninstallts>T1</uninstallts>\n<LogLevel>4</LogLevel>\n"
                                "<ForeignKey a=\"1\">x</ForeignKey>\n"));
      // The marker check was put off, not decided: the next construction makes it.
      prefs.reset();
      prefs = Construct();
      EXPECT_EQ(Read(prefs->LogLevel), std::string(token) == "T1" ? "4" : "2");
    }
  }
}

// Another program of the updater may keep the file's lock for a while: a hold of about two
// seconds is waited out, and the read and the write that follow it succeed.
TEST_F(NovraUpdaterPrefsTest, ALockHeldElsewhereForTwoSecondsIsWaitedFor) {
  WritePrefs("<LogLevel>3</LogLevel>\n");
  std::unique_ptr<NovraUpdaterPrefs> prefs = Construct();
  for (const bool write : {false, true}) {
    SCOPED_TRACE(write ? "write" : "read");
    const std::string held = machine.Root() + (write ? "\\held-write" : "\\held-read");
    testsupport::ChildProcess holder(prefstest::ChildProgram(),
                                     {"lock-hold-for", machine.PrefsFile(), held, "2000"});
    ASSERT_TRUE(holder.Started());
    ASSERT_TRUE(prefstest::WaitForFile(held));
    if (write) {
      EXPECT_TRUE(prefs->LogLevel.Set(4));
    } else {
      EXPECT_EQ(Read(prefs->LogLevel), "3");
    }
    EXPECT_EQ(holder.Wait(), 0);
  }
  EXPECT_EQ(Prefs(), FileOf("<LogLevel>4</LogLevel>\n"));
}

// Only a presence query that was answered, and answered "absent", is the user's removal of
// the daily task; a scheduler that fails or does not answer in time changes nothing.
TEST_F(NovraUpdaterPrefsTest, ADailyTaskTheUserRemovedIsRecordedAsNotAdded) {
  const std::string userTask = "NovraKROUpdater-1.0-CORP-alice";
  enum class Outcome { Present, Absent, Failed };
  struct Query {
    const char* name;
    bool vista;
    std::vector<std::string> tasks;
    std::string failingCall;  // the scheduler call that fails
    uint32_t firstUserQuery;
    uint32_t secondUserQuery;
    std::string heldCall;  // a call held past the caller's wait
    Outcome outcome;
  };
  const Query queries[] = {
      {"present", true, {"NovraKROUpdater-1.0-CORP-bob", userTask}, "", 0, 0, "", Outcome::Present},
      {"absent, empty folder", true, {}, "", 0, 0, "", Outcome::Absent},
      // Another user's task or another case is not the user's task.
      {"absent, only look-alikes",
       true,
       {"NovraKROUpdater-1.0-CORP-bob", "novrakroupdater-1.0-CORP-alice"},
       "",
       0,
       0,
       "",
       Outcome::Absent},
      {"present, Task Scheduler 1.0", false, {userTask + ".job"}, "", 0, 0, "", Outcome::Present},
      {"absent, Task Scheduler 1.0", false, {}, "", 0, 0, "", Outcome::Absent},
      {"62: COM cannot be initialised", true, {}, "Initialize", 0, 0, "", Outcome::Failed},
      {"62: no scheduler object", true, {}, "CreateService", 0, 0, "", Outcome::Failed},
      {"62: Connect fails", true, {}, "Connect", 0, 0, "", Outcome::Failed},
      {"61: no root folder", true, {}, "OpenRootFolder", 0, 0, "", Outcome::Failed},
      {"61: the tasks cannot be listed", true, {}, "ListTasks", 0, 0, "", Outcome::Failed},
      {"61: the tasks cannot be counted", true, {}, "GetTaskCount", 0, 0, "", Outcome::Failed},
      {"71: no user name", true, {}, "", 2221, 0, "", Outcome::Failed},
      {"72: no logon domain", true, {}, "", 0, 2221, "", Outcome::Failed},
      {"the worker does not answer in time", true, {}, "", 0, 0, "ListTasks", Outcome::Failed},
      {"62: Task Scheduler 1.0 cannot be had",
       false,
       {},
       "CreateScheduler",
       0,
       0,
       "",
       Outcome::Failed},
      {"61: Task Scheduler 1.0 cannot list", false, {}, "EnumWorkItems", 0, 0, "", Outcome::Failed},
      // A listing cut short says nothing of the names it did not read.
      {"a task's name cannot be read", true, {userTask}, "GetTaskName", 0, 0, "", Outcome::Failed},
      {"Task Scheduler 1.0 stops listing",
       false,
       {userTask + ".job"},
       "NextWorkItemNames",
       0,
       0,
       "",
       Outcome::Failed},
  };
  const std::string neededFalseAddedTrue =
      "<IsScheduledTaskNeeded>0</IsScheduledTaskNeeded>\n<IsScheduledTaskAdded>1</IsScheduledTaskAdded>\n";
  const std::string reconciled =
      "<IsScheduledTaskNeeded>0</IsScheduledTaskNeeded>\n<IsScheduledTaskAdded>0</IsScheduledTaskAdded>\n"
      "<UpdaterPrefSchedCheckFreq>3</UpdaterPrefSchedCheckFreq>\n";
  struct Flags {
    const char* name;
    std::string stored;
    bool recordedAdd;  // the flags the library leaves after adding the daily task
  };
  const Flags flagRows[] = {
      {"not needed, added", neededFalseAddedTrue, true},
      {"needed", "<IsScheduledTaskAdded>1</IsScheduledTaskAdded>\n", false},
      {"never added", "<IsScheduledTaskNeeded>0</IsScheduledTaskNeeded>\n", false},
      {"defaults", "<LogLevel>3</LogLevel>\n", false},
      {"flags unreadable",
       "<IsScheduledTaskNeeded>no</IsScheduledTaskNeeded>\n<IsScheduledTaskAdded>1</IsScheduledTaskAdded>\n",
       false},
  };
  for (const Query& q : queries) {
    for (const Flags& f : flagRows) {
      SCOPED_TRACE(std::string(q.name) + " / " + f.name);
      auto state = std::make_shared<faketasks::FakeState>();
      state->taskNames = q.tasks;
      if (!q.failingCall.empty()) state->failures[q.failingCall] = scheduler::kFail;
      state->firstUserQuery = q.firstUserQuery;
      state->secondUserQuery = q.secondUserQuery;
      state->holdAt = q.heldCall;
      scheduler::SchedulerPlatform machineScheduler =
          faketasks::MakeFakePlatform(state, q.vista,
                                      boost::posix_time::ptime(boost::gregorian::date(2026, 12, 24),
                                                               boost::posix_time::hours(9)));
      if (!q.heldCall.empty()) machineScheduler.workerWaitMilliseconds = 1;
      WritePrefs(f.stored);
      const std::string before = Prefs();
      {
        NovraUpdaterPrefs prefs(machineScheduler);
        const bool removedByUser = q.outcome == Outcome::Absent && f.recordedAdd;
        EXPECT_EQ(Prefs(), removedByUser ? FileOf(reconciled) : before);
      }
      // Other flags tell nothing that an answer could change: the scheduler is not asked.
      if (!f.recordedAdd) {
        EXPECT_TRUE(state->Calls().empty());
        continue;
      }
      if (!q.heldCall.empty()) {
        ASSERT_TRUE(state->WaitUntilHeld(std::chrono::seconds(10)));
        state->Release();
        ASSERT_TRUE(state->WaitUntilSchedulersAreGone(std::chrono::seconds(10)));
      }
    }
  }
}

// A 2.0 worker that listed an empty folder and then hung past the wait, in leaving its
// apartment, gave no answer: the flags of an added task stay as they are.
TEST_F(NovraUpdaterPrefsTest, APresenceWorkerThatEndsLateChangesNoFlag) {
  auto state = std::make_shared<faketasks::FakeState>();
  state->holdAt = "Uninitialize";
  scheduler::SchedulerPlatform machineScheduler = faketasks::MakeFakePlatform(
      state, /*vista=*/true,
      boost::posix_time::ptime(boost::gregorian::date(2026, 12, 24), boost::posix_time::hours(9)));
  // Long enough for the worker to list the folder before its caller gives up, however loaded
  // the machine; the held call alone keeps it from ending in time.
  machineScheduler.workerWaitMilliseconds = 2000;
  WritePrefs(
      "<IsScheduledTaskNeeded>0</IsScheduledTaskNeeded>\n"
      "<IsScheduledTaskAdded>1</IsScheduledTaskAdded>\n");
  const std::string before = Prefs();
  { NovraUpdaterPrefs prefs(machineScheduler); }
  EXPECT_EQ(Prefs(), before);
  ASSERT_TRUE(state->WaitUntilHeld(std::chrono::seconds(10)));
  state->Release();
  ASSERT_TRUE(state->WaitUntilSchedulersAreGone(std::chrono::seconds(10)));
  const std::vector<std::string> calls = state->Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "GetTaskCount"), calls.end());
}

// The machine's own scheduler: the stand-in's task folder natively; under Wine its Task
// Scheduler, whose 2.0 presence query cannot be answered, so that nothing changes.
TEST_F(NovraUpdaterPrefsTest, TheMachinesSchedulerDecidesWhetherTheDailyTaskIsGone) {
  const std::string stored =
      "<IsScheduledTaskNeeded>0</IsScheduledTaskNeeded>\n<IsScheduledTaskAdded>1</IsScheduledTaskAdded>\n";
  const std::string reconciled =
      "<IsScheduledTaskNeeded>0</IsScheduledTaskNeeded>\n<IsScheduledTaskAdded>0</IsScheduledTaskAdded>\n"
      "<UpdaterPrefSchedCheckFreq>3</UpdaterPrefSchedCheckFreq>\n";
  const scheduler::SchedulerPlatform& system = scheduler::SystemSchedulerPlatform();
  uint32_t cell = 0;
  RemoveCurrentUserTask(&cell, scheduler::kUpdaterTaskName);

  // Without the task: the stand-in answers "absent"; Wine's 2.0 cannot answer, and a
  // question without an answer changes nothing.
  cell = 0;
  IsTaskPresentForUser(&cell, scheduler::kUpdaterTaskName);
  const bool answered = cell == 0;
  WritePrefs(stored);
  {
    NovraUpdaterPrefs without(system);
    EXPECT_EQ(Prefs(), FileOf(answered ? reconciled : stored)) << "answered=" << answered;
  }

  // A stand-in whose task folder is a plain file cannot answer either (Windows has no such
  // folder to point elsewhere, and its answer stays what it was).
  {
    const std::string blocker = machine.Root() + "\\not-a-folder";
    testsupport::WriteFileBytes(blocker, "a file where the task folder would be");
    machine.Set("TAVRIN_TASK_FOLDER", testsupport::HostPath(blocker));
    cell = 0;
    IsTaskPresentForUser(&cell, scheduler::kUpdaterTaskName);
    const bool answeredNow = cell == 0;
#ifndef _WIN32
    EXPECT_FALSE(answeredNow);
#endif
    WritePrefs(stored);
    {
      NovraUpdaterPrefs unanswered(system);
      EXPECT_EQ(Prefs(), FileOf(answeredNow ? reconciled : stored)) << "answered=" << answeredNow;
    }
    machine.Set("TAVRIN_TASK_FOLDER", testsupport::HostPath(machine.TaskFolder()));
  }

  const char* const arguments[] = {"-mode=scheduled", nullptr};
  cell = 0;
  AddTaskToScheduler(&cell, scheduler::kUpdaterTaskName, TaskSchedule{2, 0, 1, 1, 2030},
                     machine.Root() + "\\StartupAgent.exe", arguments, /*oneTime=*/false);
  cell = 0;
  const bool present = IsTaskPresentForUser(&cell, scheduler::kUpdaterTaskName);
  WritePrefs(stored);
  NovraUpdaterPrefs with(system);
  const bool answeredWith = cell == 0;
  EXPECT_EQ(Prefs(), FileOf(present || !answeredWith ? stored : reconciled))
      << "present=" << present << " answered=" << answeredWith;
  cell = 0;
  RemoveCurrentUserTask(&cell, scheduler::kUpdaterTaskName);
}

TEST_F(NovraUpdaterPrefsTest, AValueAnotherProcessWritesIsSeenByTheNextRead) {
  std::unique_ptr<NovraUpdaterPrefs> prefs = Construct();
  ASSERT_TRUE(prefs->LogLevel.Set(3));
  EXPECT_EQ(Read(prefs->LastDateCheck), "");
  ASSERT_EQ(
      prefstest::RunChild({"set", machine.PrefsFile(), "LastDateCheck", "2026-12-01T10:00:00"}), 0);
  EXPECT_EQ(Read(prefs->LastDateCheck), "2026-12-01T10:00:00");
  ASSERT_EQ(prefstest::RunChild({"set", machine.PrefsFile(), "LogLevel", "0"}), 0);
  EXPECT_EQ(Read(prefs->LogLevel), "0");
  // What this process writes next keeps the other process's values.
  ASSERT_TRUE(prefs->SetLastDateCheck("2026-12-24T09:00:00"));
  EXPECT_EQ(Prefs(),
            FileOf("<LogLevel>0</LogLevel>\n<LastDateCheck>2026-12-24T09:00:00</LastDateCheck>\n"));
}

// A report reads the file as the library would, without anything construction writes: no
// uninstall reset, no reconciliation, no deletion of a file that does not parse, no save.
TEST_F(NovraUpdaterPrefsTest, AReadOnlyViewReadsTheFileAsItIsAndChangesNothing) {
  const struct {
    const char* name;
    const char* body;  // null: no file, and no data folder
    const char* logLevel;
  } cases[] = {
      {"no file", nullptr, "2"},
      {"a file that does not parse", "<LogLevel>5</LogLevel>\n<Unclosed>\n", "2"},
      {"a removed daily task and a new uninstall token",
       "<IsScheduledTaskNeeded>0</IsScheduledTaskNeeded>\n"
       "<IsScheduledTaskAdded>1</IsScheduledTaskAdded>\n<LogLevel>5</LogLevel>\n",
       "5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::RemoveTree(machine.LocalAppData());
    testsupport::RemoveTree(machine.InventoryFolder());
    if (c.body != nullptr) {
      WritePrefs(c.body);
      CreateDirectoryRecursive(machine.InventoryFolder());
      testsupport::WriteFileBytes(Marker(), "T-new\n");
    }
    const auto before = adminprefstest::Snapshot(machine.Root());

    std::unique_ptr<NovraUpdaterPrefs> view = NovraUpdaterPrefs::OpenReadOnly(machine.DataFolder());
    EXPECT_EQ(Read(view->LogLevel), c.logLevel);
    EXPECT_EQ(Read(view->NotificationLogFile), JoinPath(machine.DataFolder(), "kroun.log"));
    EXPECT_EQ(Read(view->uninstallts), "");
    EXPECT_EQ(view->GetPath(), machine.PrefsFile());
    EXPECT_FALSE(view->LogLevel.Set(4));
    EXPECT_FALSE(view->ResetFile());
    EXPECT_EQ(adminprefstest::Snapshot(machine.Root()), before);
  }
}

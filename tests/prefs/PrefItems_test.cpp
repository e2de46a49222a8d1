/*
 * Checks how preference values turn into text and back, first through the bare conversions and
 * then through preference items that live in a real file. The conversion tests hold ConvertValue
 * to the verdict of a standard text stream, by tables, by direct comparison and from several
 * threads. The PrefItemsTest cases share one temporary file, lock and document: a test writes raw
 * XML or sets an item, then reads through items bound to that document, or compares the file's
 * bytes. An item needs an owner before Get or Set can succeed, so tests pass each one through Own
 * first.
 */
#include "prefs/PrefItems.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "prefs/ConvertValue.h"
#include "prefs/PrefsTestSupport.h"

using prefstest::kDeclaration;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// Leading and trailing blanks differ: " 1" reads as 1, while "1 " is refused because a character
// is left over. For a bool the number counts, not its spelling, so "01" is true, but "007" is 7
// and passes only as an int. 2147483648 is one more than a 32-bit int can hold.
TEST(ConvertValue, ReadsOnlyTextThatIsWhollyAValue) {
  // One text with the expected verdict for each type. A value field is compared only when its ok
  // field is true; beside a refusal it is just a filler.
  struct Case {
    const char* text;
    bool boolOk;
    bool boolValue;
    bool intOk;
    int intValue;
  } cases[] = {
      {"1", true, true, true, 1},
      {"0", true, false, true, 0},
      {" 1", true, true, true, 1},
      {"1 ", false, false, false, 0},
      {"true", false, false, false, 0},
      {"007", false, false, true, 7},
      {"01", true, true, true, 1},
      {"2", false, false, true, 2},
      {"2.5", false, false, false, 0},
      {"", false, false, false, 0},
      {"-12", false, false, true, -12},
      {"12x", false, false, false, 0},
      {"2147483648", false, false, false, 0},
  };
  for (const Case& c : cases) {
    // Starts as false, so a conversion that reported success without storing anything would show
    // up on the texts that mean true.
    bool flag = false;
    EXPECT_EQ(vex::ConvertValue(std::string(c.text), flag), c.boolOk) << '"' << c.text << '"';
    if (c.boolOk) EXPECT_EQ(flag, c.boolValue) << '"' << c.text << '"';
    int number = 0;
    EXPECT_EQ(vex::ConvertValue(std::string(c.text), number), c.intOk) << '"' << c.text << '"';
    if (c.intOk) EXPECT_EQ(number, c.intValue) << '"' << c.text << '"';
  }
}

// The upper limit is 4294967295, also where unsigned long has 64 bits and could hold 4294967296.
TEST(ConvertValue, ReadsUnsignedValuesAs32Bits) {
  struct Case {
    const char* text;
    bool ok;
    unsigned long value;
  } cases[] = {
      {"4294967295", true, 4294967295ul},
      {"4294967296", false, 0},
      {"0", true, 0},
      {"12 ", false, 0},
  };
  for (const Case& c : cases) {
    unsigned long value = 0;
    EXPECT_EQ(vex::ConvertValue(std::string(c.text), value), c.ok) << c.text;
    if (c.ok) EXPECT_EQ(value, c.value) << c.text;
  }
}

namespace {

// What a standard text stream makes of the whole text: the rule every conversion keeps.
template <typename T>
bool StreamReads(const std::string& text, T& value) {
  std::stringstream stream;
  // The classic locale has no digit grouping. Under a global locale that groups digits, "1,000"
  // could be read as one number and the reference itself would change.
  stream.imbue(std::locale::classic());
  stream << text;
  if (stream.fail()) return false;
  // Skips leading blanks, then takes as much as fits the type. An empty or blank text fails here,
  // as does a number out of range.
  stream >> value;
  if (stream.fail()) return false;
  // Tries to read one character past the value. With "12" there is none, so the end of the stream
  // is reached and the text counts as whole; with "12x" the x is read, eof stays false and the
  // text is refused.
  stream.get();
  return stream.eof();
}

// T is the type given to ConvertValue and StreamT the type the stream reads; they differ only for
// unsigned long. Reading "-1" as uint32_t wraps to 4294967295, and the cast keeps that number,
// whereas a stream reading a 64-bit unsigned long would give a far larger one.
template <typename T, typename StreamT = T>
void ExpectReadAsTheStreamReads(const std::string& text) {
  StreamT expected{};
  bool expectedOk = StreamReads(text, expected);
  T value{};
  EXPECT_EQ(vex::ConvertValue(text, value), expectedOk) << '"' << text << '"';
  if (expectedOk) EXPECT_EQ(value, static_cast<T>(expected)) << '"' << text << '"';
}

}  // namespace

TEST(ConvertValue, AcceptsAndRefusesExactlyWhatTheStreamDoes) {
  // The elements are std::string, not char pointers, so that the text built with length 2 keeps
  // its zero byte. As a plain literal it would end after the "1" and be accepted.
  const std::string texts[] = {
      "",
      " ",
      "-",
      "+",
      "0",
      "1",
      "2",
      "01",
      "007",
      "-0",
      "-1",
      "+1",
      "--1",
      "- 1",
      " 1",
      "1 ",
      " 1 ",
      "\t7",
      "\n7",
      "7\n",
      std::string("1\0", 2),
      "12x",
      "x12",
      "0x10",
      "1e3",
      "2.5",
      "1,000",
      "2147483647",
      "2147483648",
      "-2147483648",
      "-2147483649",
      "4294967295",
      "4294967296",
      "-4294967295",
      "18446744073709551615",
      "18446744073709551616",
      "99999999999999999999999999",
      "00000000000000000000000000000000000001",
      "-00000000000000000000000000002147483648",
      "\xd9\xa3",
  };
  for (const std::string& text : texts) {
    ExpectReadAsTheStreamReads<bool>(text);
    ExpectReadAsTheStreamReads<int>(text);
    // Unsigned values are read as 32 bits on every platform.
    ExpectReadAsTheStreamReads<unsigned long, uint32_t>(text);
  }
}

TEST(ConvertValue, WritesDecimalTextAndBoolsAsDigits) {
  std::string text;
  EXPECT_TRUE(vex::ConvertValue(true, text));
  EXPECT_EQ(text, "1");
  EXPECT_TRUE(vex::ConvertValue(false, text));
  EXPECT_EQ(text, "0");
  // Written as a subtraction because 2147483648 does not fit an int: -2147483648 would negate a
  // wider type, and the call would no longer test the int conversion.
  EXPECT_TRUE(vex::ConvertValue(-2147483647 - 1, text));
  EXPECT_EQ(text, "-2147483648");
  EXPECT_TRUE(vex::ConvertValue(4294967295ul, text));
  EXPECT_EQ(text, "4294967295");
}

// The leading blank is dropped from the result, while a blank inside or after the word refuses the
// text. An empty text holds no word and is refused too.
TEST(ConvertValue, TakesOneWordOfText) {
  struct Case {
    const char* text;
    bool ok;
    const char* word;
  } cases[] = {{"Name", true, "Name"},
               {" Name", true, "Name"},
               {"Na me", false, ""},
               {"Name ", false, ""},
               {"", false, ""}};
  for (const Case& c : cases) {
    std::string word;
    EXPECT_EQ(vex::ConvertValue(std::string(c.text), word), c.ok) << '"' << c.text << '"';
    if (c.ok) EXPECT_EQ(word, c.word);
  }
}

// Every byte value at every place of texts of up to 17 bytes, among plain letters and among
// bytes at or above 0x80, against the blanks that end a word read from a stream.
TEST(ConvertValue, HasBlankFindsEachBlankAndNothingElse) {
  for (std::size_t size = 1; size <= 17; ++size) {
    for (std::size_t place = 0; place < size; ++place) {
      // The counter is an int because a one-byte counter could never reach 256, and the loop would
      // not end.
      for (int value = 0; value < 256; ++value) {
        // The cast gives both list elements the type char, which the braced list needs to have a
        // single element type.
        for (char filler : {'x', static_cast<char>(0xC3)}) {
          std::string text(size, filler);
          text[place] = static_cast<char>(value);
          // The range from tab to carriage return is the codes 9 to 13, so with the space six byte
          // values count as blanks. The comparison uses the int counter, so bytes from 0x80 up
          // stay positive whatever the sign of char.
          const bool blank = value == ' ' || (value >= '\t' && value <= '\r');
          // An assertion that stops at the first mismatch: the loops make 153 size and place pairs
          // times 256 bytes times 2 fillers, 78336 checks, and each could otherwise report. The
          // plus sign prints the filler as a number.
          ASSERT_EQ(vex::HasBlank(text), blank) << "size " << size << " place " << place << " byte "
                                                << value << " filler " << +filler;
        }
      }
    }
  }
  EXPECT_FALSE(vex::HasBlank(std::string()));
}

// Threads that convert at once, each through the stream, and then end: each gets its own
// word, and a thread's end leaves the heap as it was. Under MinGW's emulated thread-local
// storage a thread-local stream was destroyed in freed heap as its thread ended, which
// crashed the first thread's end here and, in a host under Wine, could leave the heap locked.
TEST(ConvertValue, ThreadsConvertingAtOnceGetTheirOwnWordsAndEndCleanly) {
  constexpr int kThreads = 8;
  constexpr int kConversions = 50;
  // Sized before any thread starts and never resized, so each thread can append to its own element
  // without a lock.
  std::vector<std::string> wrong(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop goes on changing its variable while the
    // thread runs. The vector is captured by reference and must outlive the threads, which the
    // joins below ensure.
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < kConversions; ++i) {
        // A blank first and a long word: the stream reads it, and keeps its text on the heap.
        const std::string word =
            "Thread" + std::to_string(t) + "WordLongerThanAnyShortText" + std::to_string(i);
        std::string read;
        int number = 0;
        // The numbers differ between threads because 50 conversions stay below the step of 1000:
        // thread 3 at step 7 expects 3007. A value that leaked from another thread would therefore
        // be noticed.
        if (!vex::ConvertValue(" " + word, read) || read != word ||
            !vex::ConvertValue(" " + std::to_string(t * 1000 + i), number) ||
            number != t * 1000 + i) {
          wrong[static_cast<std::size_t>(t)] += word + " read as \"" + read + "\"; ";
        }
      }
    });
  }
  // The results may be read only after every join. Destroying a thread object that is still
  // joinable would also end the program.
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[static_cast<std::size_t>(t)], "") << t;
  std::string after;
  EXPECT_TRUE(vex::ConvertValue(std::string(" AfterTheThreadsHaveEnded"), after));
  EXPECT_EQ(after, "AfterTheThreadsHaveEnded");
}

// A conversion made from a thread-local destructor, or from a host's exit handler on the
// thread that ends the process, still converts. Long words keep the stream's text on the heap.
// The stand-in's case only: under MinGW's emulated thread-local storage the test's own
// thread-local object is freed before its destructor runs, so the test cannot be written there.
#ifndef _WIN32
TEST(ConvertValue, ConvertsFromAThreadLocalDestructor) {
  // Holds pointers to the test's locals, since its destructor runs while the thread is ending and
  // can report only through them.
  struct LateConversion {
    std::string* word;
    bool* ok;
    ~LateConversion() {
      *ok = vex::ConvertValue(std::string(" ALateWordLongerThanAnyShortText"), *word);
    }
  };
  std::string early;
  std::string late;
  bool lateOk = false;
  // The join returns once the thread has ended, thread-local destructors included, so late and
  // lateOk are set before they are checked and the locals are still alive when written.
  std::thread([&] {
    // Made before the thread's first conversion, so it goes after what that conversion made.
    thread_local LateConversion conversion{&late, &lateOk};
    EXPECT_TRUE(vex::ConvertValue(std::string(" AnEarlyWordLongerThanAnyShortText"), early));
  }).join();
  EXPECT_EQ(early, "AnEarlyWordLongerThanAnyShortText");
  EXPECT_TRUE(lateOk);
  EXPECT_EQ(late, "ALateWordLongerThanAnyShortText");
}
#endif

namespace {

class PrefItemsTest : public ::testing::Test {
 protected:
  // Loading comes before the lock is attached and before a test body writes anything, so the
  // document starts without a file. Text written later is picked up when an item operation takes
  // the lock and refreshes.
  PrefItemsTest() : lock(path, 3000), prefs("", "Preferences") {
    prefs.Load(path);
    prefs.SetLockPolicy(&lock);
  }
  // Binds an item to the fixture's document and returns the same item, so a call can be chained.
  // The binding lasts, so later calls on the item need no second Own.
  template <typename Item>
  Item& Own(Item& item) {
    item.SetOwner(&prefs);
    return item;
  }
  // Replaces the whole file directly, past the document and its lock, as another program would.
  // The inner text must bring its own line feeds.
  void WriteRoot(const std::string& inner) {
    WriteFileBytes(path,
                   std::string(kDeclaration) + "<Preferences>\n" + inner + "</Preferences>\n");
  }

  // The declaration order matters: path is built from temp, and lock from path. Destruction runs
  // in reverse, so the document goes before the lock it uses and the folder goes last.
  testsupport::TempFolder temp;
  std::string path = temp.File("NovraUpdaterPrefs.dat");
  vex::ResourceLocker lock;
  vex::PrefsWriter prefs;
};

}  // namespace

TEST_F(PrefItemsTest, ReadsTheFileTextOfEachType) {
  WriteRoot(
      "<Flag>true</Flag>\n<On> 1</On>\n<Off>1 </Off>\n<Int>007</Int>\n<Frac>2.5</Frac>\n"
      "<Neg>-3</Neg>\n<Big>4294967295</Big>\n<Text>a b</Text>\n<Empty></Empty>\n");
  vex::BasicPref<bool> flag("Flag", true), on("On", false), off("Off", true),
      emptyBool("Empty", true);
  vex::BasicPref<int> integer("Int", 0), fraction("Frac", 0), negative("Neg", 0),
      missing("Missing", 9);
  vex::BasicPref<unsigned long> big("Big", 0);
  vex::BasicPref<std::string> text("Text", "d"), emptyText("Empty", "d");
  bool b = false;
  // The element exists but its text is not a bool, so Get fails instead of falling back to the
  // default of true. Only a missing or an empty element gives the default.
  EXPECT_FALSE(Own(flag).Get(b));
  EXPECT_TRUE(Own(on).Get(b));
  EXPECT_TRUE(b);
  EXPECT_FALSE(Own(off).Get(b));
  // Cleared because the earlier success left it true; now a true value can come only from the
  // default of the empty element.
  b = false;
  EXPECT_TRUE(Own(emptyBool).Get(b));
  EXPECT_TRUE(b);
  int i = 0;
  EXPECT_TRUE(Own(integer).Get(i));
  EXPECT_EQ(i, 7);
  EXPECT_FALSE(Own(fraction).Get(i));
  EXPECT_TRUE(Own(negative).Get(i));
  EXPECT_EQ(i, -3);
  EXPECT_TRUE(Own(missing).Get(i));
  EXPECT_EQ(i, 9);
  unsigned long u = 0;
  EXPECT_TRUE(Own(big).Get(u));
  EXPECT_EQ(u, 4294967295ul);
  std::string s;
  // The inner blank survives, although ConvertValue refuses a text such as "Na me": text
  // preferences are not held to the one-word rule.
  EXPECT_TRUE(Own(text).Get(s));
  EXPECT_EQ(s, "a b");
  EXPECT_TRUE(Own(emptyText).Get(s));
  EXPECT_EQ(s, "d");
}

TEST_F(PrefItemsTest, UnsignedValuesBeyond32BitsAreRefusedAndChangeNothing) {
  vex::BasicPref<unsigned long> count("Count", 0);
  ASSERT_TRUE(Own(count).Set(4294967295ul));
  const std::string before = ReadFileBytes(path);
  // Only where unsigned long is wider than the 32 bits that every reader takes.
  for (uint64_t beyond : {uint64_t{4294967296}, uint64_t{5000000000}, UINT64_MAX}) {
    // Must come before the casts. Where unsigned long has 32 bits, 4294967296 would become 0, a
    // valid value, and both refusals expected below would fail.
    if (beyond > std::numeric_limits<unsigned long>::max()) continue;
    std::string text;
    EXPECT_FALSE(vex::ConvertValue(static_cast<unsigned long>(beyond), text)) << beyond;
    EXPECT_FALSE(count.Set(static_cast<unsigned long>(beyond))) << beyond;
  }
  EXPECT_EQ(ReadFileBytes(path), before);
  unsigned long value = 0;
  EXPECT_TRUE(count.Get(value));
  EXPECT_EQ(value, 4294967295ul);
}

TEST_F(PrefItemsTest, WritingANewPreferenceAppendsItAndAnEmptyTextReadsAsTheDefault) {
  WriteRoot("<A>1</A>\n");
  vex::BasicPref<std::string> name("Name", "default");
  vex::BasicPref<bool> flag("Flag", false);
  ASSERT_TRUE(Own(name).Set("x"));
  ASSERT_TRUE(Own(flag).Set(true));
  EXPECT_EQ(ReadFileBytes(path), std::string(kDeclaration) +
                                     "<Preferences>\n<A>1</A>\n<Name>x</Name>\n<Flag>1</Flag>\n"
                                     "</Preferences>\n");
  // Setting an empty text succeeds, yet it cannot be told from an unset preference afterwards: Get
  // gives the default, not "".
  ASSERT_TRUE(name.Set(""));
  std::string value;
  EXPECT_TRUE(name.Get(value));
  EXPECT_EQ(value, "default");
  EXPECT_TRUE(name.IsDefault("default"));
  EXPECT_FALSE(name.IsDefault("Default"));
  // Without an owner there is no document to work on, so both operations return false, even though
  // a default exists.
  vex::BasicPref<std::string> unowned("Name", "d");
  EXPECT_FALSE(unowned.Get(value));
  EXPECT_FALSE(unowned.Set("v"));
}

TEST_F(PrefItemsTest, RefusesTextTheFileCouldNotGiveBackAndChangesNothing) {
  vex::BasicPref<std::string> name("Name", "d");
  vex::MapPref<std::string, std::string> map("Map");
  vex::MapPref<std::string, bool> flags("Flags");
  // Good values are stored first, so a refused Set that dropped or emptied an element would change
  // the bytes compared later.
  ASSERT_TRUE(Own(name).Set("before"));
  ASSERT_TRUE(Own(map).Set({{"k", "v"}}));
  ASSERT_TRUE(Own(flags).Set({{"k", true}}));
  const std::string before = ReadFileBytes(path);
  // The first text is given its length, or it would end at the zero byte. The second is split into
  // two literals because "\x01b" would be read as the single byte 0x1b.
  const std::string refused[] = {
      std::string("a\0b", 3),
      "a\x01"
      "b",
      "\x1f",
      "\x7f\x80",
      "\xc3",
      "\xc0\xaf",
      "\xed\xa0\x80",      // a UTF-16 surrogate
      "\xef\xbf\xbe",      // U+FFFE
      "\xf4\x90\x80\x80",  // past U+10FFFF
  };
  for (const std::string& text : refused) {
    // Each text is tried as a plain value, a map value, and a key in maps of both value types, so
    // the check has to cover keys even where the values are bools.
    EXPECT_FALSE(name.Set(text));
    EXPECT_FALSE(map.Set({{"k", text}}));
    EXPECT_FALSE(map.Set({{text, "v"}}));
    EXPECT_FALSE(flags.Set({{text, false}}));
  }
  EXPECT_EQ(ReadFileBytes(path), before);
  std::string value;
  EXPECT_TRUE(name.Get(value));
  EXPECT_EQ(value, "before");
  EXPECT_FALSE(lock.IsLocked());

  // What XML allows comes back as it was, tab, line feed and characters beyond 16 bits included.
  const std::string accepted = "tab\tline\nend \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 <&>\"'";
  ASSERT_TRUE(name.Set(accepted));
  // Keys live in an attribute, where the reader turns tab and line feed into blanks.
  const std::string key = "key \xc3\xa9\xf0\x9f\x98\x80 <&>\"'";
  ASSERT_TRUE(map.Set({{key, accepted}}));
  // A second document with its own lock reads the values from the file, so the comparison does not
  // rest on what the first document holds in memory.
  vex::ResourceLocker otherLock(path, 3000);
  vex::PrefsWriter other("", "Preferences");
  other.Load(path);
  other.SetLockPolicy(&otherLock);
  vex::BasicPref<std::string> otherName("Name", "d");
  vex::MapPref<std::string, std::string> otherMap("Map");
  otherName.SetOwner(&other);
  otherMap.SetOwner(&other);
  EXPECT_TRUE(otherName.Get(value));
  EXPECT_EQ(value, accepted);
  std::map<std::string, std::string> entries;
  EXPECT_TRUE(otherMap.Get(entries));
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ(entries, (std::map<std::string, std::string>{{key, accepted}}));
}

TEST_F(PrefItemsTest, MapsAreWrittenInKeyOrderAtTheEndOfTheRoot) {
  WriteRoot("<Map>\n<MapPrefEntry MapPrefKey=\"old\">x</MapPrefEntry>\n</Map>\n<A>1</A>\n");
  vex::MapPref<std::string, std::string> map("Map");
  vex::MapPref<std::string, bool> empty("Empty");
  // The old element is dropped, with its "old" entry, and the new one goes after A. Keys sort by
  // byte value, so "B" (0x42) comes before "a" (0x61).
  ASSERT_TRUE(Own(map).Set({{"b", "2"}, {"a", "1"}, {"B", ""}}));
  ASSERT_TRUE(Own(empty).Set({}));
  EXPECT_EQ(ReadFileBytes(path), std::string(kDeclaration) +
                                     "<Preferences>\n<A>1</A>\n<Map>\n"
                                     "<MapPrefEntry MapPrefKey=\"B\"></MapPrefEntry>\n"
                                     "<MapPrefEntry MapPrefKey=\"a\">1</MapPrefEntry>\n"
                                     "<MapPrefEntry MapPrefKey=\"b\">2</MapPrefEntry>\n"
                                     "</Map>\n<Empty></Empty>\n</Preferences>\n");
  std::map<std::string, std::string> entries;
  EXPECT_TRUE(map.Get(entries));
  EXPECT_EQ(entries, (std::map<std::string, std::string>{{"B", ""}, {"a", "1"}, {"b", "2"}}));
  // Get replaces the contents of the map it is given: an empty stored map must remove the stale
  // entry, not merge with it.
  std::map<std::string, bool> flags{{"stale", true}};
  EXPECT_TRUE(empty.Get(flags));
  EXPECT_TRUE(flags.empty());
}

// The MapPrefKey attribute makes an entry, not the element's name, so Other counts. A repeated key
// takes the last value: "a" is 1 and then 0, giving false. One entry without a key, or with text
// that is no bool, fails the whole read, and a missing map element reads as an empty map.
TEST_F(PrefItemsTest, ReadsMapEntriesAndFailsWholeOnABadOne) {
  struct Case {
    const char* inner;
    bool ok;
    std::map<std::string, bool> expected;
  } cases[] = {
      {"<M>\n<MapPrefEntry MapPrefKey=\"a\">1</MapPrefEntry>\n<Other MapPrefKey=\"b\">0</Other>\n</M>\n",
       true,
       {{"a", true}, {"b", false}}},
      {"<M>\n<MapPrefEntry MapPrefKey=\"a\">1</MapPrefEntry>\n<MapPrefEntry MapPrefKey=\"a\">0</MapPrefEntry>\n</M>\n",
       true,
       {{"a", false}}},
      {"<M>\n<MapPrefEntry MapPrefKey=\"a\">1</MapPrefEntry>\n<MapPrefEntry>1</MapPrefEntry>\n</M>\n",
       false,
       {}},
      {"<M>\n<MapPrefEntry MapPrefKey=\"a\">1</MapPrefEntry>\n<MapPrefEntry MapPrefKey=\"b\">yes</MapPrefEntry>\n</M>\n",
       false,
       {}},
      {"", true, {}},
  };
  vex::MapPref<std::string, bool> map("M");
  Own(map);
  for (const Case& c : cases) {
    // The same item serves every case, so each Get has to notice that the file was rewritten
    // underneath it.
    WriteRoot(c.inner);
    // The stale entry shows that the output is cleared on failure as well: the failing cases
    // expect an empty map, without even the good entry that came before the bad one.
    std::map<std::string, bool> entries{{"stale", true}};
    EXPECT_EQ(map.Get(entries), c.ok) << c.inner;
    EXPECT_EQ(entries, c.expected) << c.inner;
  }
}

/*
 * Checks the conversions between UTF-8 and UTF-16, the splitting of text at delimiters and the
 * bounded copy into a caller's buffer. The conversion tests go from UTF-8 to wide text and back,
 * so the two directions check one another, with unit counts and single units pinned in between.
 * The splitting and copying tests run tables of cases whose output starts with known content,
 * which shows what a call adds, cuts or leaves alone.
 */
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(TextConversion, RoundTripsTextOutsideTheBasicPlane) {
  // U+1F600 and U+10348 need surrogate pairs; the accented letters need two bytes.
  const std::string text = "caf\xC3\xA9 \xF0\x9F\x98\x80 \xF0\x90\x8D\x88 \xE2\x82\xAC";
  WideString wide = Utf8ToWide(text);
  // Counted in UTF-16 units: four for the accented word, one for each of three spaces, two for
  // each of two surrogate pairs and one for U+20AC, so 4 + 3 + 4 + 1 = 12. The first pair
  // therefore sits at indexes 5 and 6.
  ASSERT_EQ(wide.size(), 12u);
  EXPECT_EQ(wide[5], 0xD83D);
  EXPECT_EQ(wide[6], 0xDE00);
  EXPECT_EQ(WideToUtf8(wide), text);
  EXPECT_EQ(WideToUtf8(ToWidePath(text)), text);
}

TEST(TextConversion, EmptyInputGivesEmptyOutput) {
  EXPECT_TRUE(Utf8ToWide("").empty());
  EXPECT_TRUE(ToWidePath("").empty());
  EXPECT_TRUE(WideToUtf8(WideString()).empty());
}

TEST(TextConversion, EmbeddedZerosAreConvertedButEndTheNarrowing) {
  // The explicit length 3 keeps the zero and the "b"; built from the literal alone, the string
  // would end at "a".
  const std::string text("a\0b", 3);
  WideString wide = Utf8ToWide(text);
  ASSERT_EQ(wide.size(), 3u);
  EXPECT_EQ(wide[1], u'\0');
  EXPECT_EQ(wide[2], u'b');
  EXPECT_EQ(WideToUtf8(wide), "a");
}

TEST(TextConversion, MalformedInputBecomesReplacementCharacters) {
  // The literal is split because a hex escape takes in all hex digits that follow, and "b" is one.
  EXPECT_EQ(Utf8ToWide("a\xFF"
                       "b"),
            u"a\uFFFDb");
  EXPECT_EQ(Utf8ToWide("\xC3"), u"\uFFFD");
  // A high surrogate with no low one after it has no UTF-8 form, so U+FFFD comes out as its three
  // bytes.
  EXPECT_EQ(WideToUtf8(WideString(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(SplitString, KeepsEmptyTokensAndRejectsEmptyText) {
  struct Case {
    const char* text;
    // A set of single characters, not one separator string: " ,.-" cuts "1-2 3,4" at three
    // different characters into four tokens. An empty set cuts nowhere.
    const char* delimiters;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"2014-05-06", "-", {"2014", "05", "06"}},
      {"a,,b", ",", {"a", "", "b"}},
      {",a", ",", {"", "a"}},
      {"a-", "-", {"a", ""}},
      {"abc", "-", {"abc"}},
      {"abc", "", {"abc"}},
      {"1-2 3,4", " ,.-", {"1", "2", "3", "4"}},
  };
  for (const Case& c : cases) {
    // The element already there shows that tokens are appended and the vector is not cleared
    // first.
    std::vector<std::string> out{"kept"};
    EXPECT_TRUE(SplitString(c.text, c.delimiters, out)) << c.text;
    std::vector<std::string> expected{"kept"};
    expected.insert(expected.end(), c.tokens.begin(), c.tokens.end());
    EXPECT_EQ(out, expected) << c.text;
  }
  std::vector<std::string> out{"kept"};
  EXPECT_FALSE(SplitString("", "-", out));
  EXPECT_EQ(out, std::vector<std::string>{"kept"});
}

// Around the boundary: a text one shorter than the capacity fits with its zero, one as long
// as the capacity or longer is cut to capacity - 1 characters. No byte past the capacity is
// touched.
TEST(StringCopyBounded, FitsOnlyTextsShorterThanTheCapacity) {
  constexpr std::size_t kCapacity = 4;
  struct Case {
    const char* source;
    uint32_t result;
    const char* copied;
  };
  const Case cases[] = {
      {"abc", kStringCopyOk, "abc"},
      {"abcd", kStringCopyInsufficientBuffer, "abc"},
      {"abcde", kStringCopyInsufficientBuffer, "abc"},
      {"", kStringCopyOk, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // Four bytes beyond the capacity passed to the call act as a guard; they must still hold 'x'
    // afterwards.
    char buffer[kCapacity + 4];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(StringCopyBounded(buffer, kCapacity, c.source), c.result);
    EXPECT_STREQ(buffer, c.copied);
    EXPECT_EQ(std::string(buffer + kCapacity, sizeof buffer - kCapacity), "xxxx");
  }
  char one[2] = {'x', 'x'};
  // Capacity 1 has room for the terminating zero alone, so the result is an empty string and an
  // insufficient-buffer code.
  EXPECT_EQ(StringCopyBounded(one, 1, "a"), kStringCopyInsufficientBuffer);
  EXPECT_EQ(one[0], '\0');
  EXPECT_EQ(one[1], 'x');
}

TEST(StringCopyBounded, CopiesCutsOrRefuses) {
  char buffer[4];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(StringCopyBounded(buffer, sizeof buffer, "abc"), kStringCopyOk);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(StringCopyBounded(buffer, sizeof buffer, "abcdef"), kStringCopyInsufficientBuffer);
  EXPECT_STREQ(buffer, "abc");
  // Capacity 0, and 0x80000000, one above the largest signed 32-bit value, are refused before
  // anything is written: the buffer keeps "abc" from the truncated copy.
  EXPECT_EQ(StringCopyBounded(buffer, 0, "a"), kStringCopyInvalidParameter);
  EXPECT_EQ(StringCopyBounded(buffer, 0x80000000u, "a"), kStringCopyInvalidParameter);
  EXPECT_STREQ(buffer, "abc");
}

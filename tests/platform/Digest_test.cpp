/*
 * Checks the MD5 digest and the Base64 encoder against known input and output pairs. Digests come
 * back as raw bytes, so they are turned into hex before they are compared.
 */
#include "platform/Digest.h"

#include <gtest/gtest.h>

namespace {

// The unsigned type keeps bytes from 0x80 up from giving a negative index: 0xd4 gives 13 and 4, so
// "d4".
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

}  // namespace

TEST(Md5Digest, MatchesTheReferenceVectors) {
  struct Case {
    const char* input;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(platform::Md5Digest(c.input)), c.digest) << '"' << c.input << '"';
  }
}

TEST(Md5Digest, TakesEmbeddedZeros) {
  // The explicit length keeps the zero and the "b", which a plain C string would lose.
  EXPECT_EQ(Hex(platform::Md5Digest(std::string("a\0b", 3))), "70350f6027bce3713f6b76473084309b");
}

TEST(Base64Encode, MatchesTheReferenceVectorsWithPadding) {
  struct Case {
    std::string input;
    const char* encoded;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf\x00", 4), "+/+/AA=="},
  };
  // The last input covers both special characters: fb ff bf splits into 62, 63, 62, 63, giving
  // "+/+/", and the lone zero byte gives "AA==".
  for (const Case& c : cases) EXPECT_EQ(platform::Base64Encode(c.input), c.encoded);
}

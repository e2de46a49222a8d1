/*
 * Opens VEXifstream and VEXofstream on real files in a temporary folder and checks when they count
 * as open, that bytes pass through unchanged, and what another process may do with a file
 * meanwhile. IsOpen is asked before a stream is used. For the sharing test, RunChild starts a
 * second process whose exit code tells whether its access succeeded.
 */
#include "prefs/WideStreams.h"

#include <gtest/gtest.h>

#include <iterator>

#include "platform/SharedFileStream.h"
#include "prefs/PrefsTestSupport.h"

using prefstest::RunChild;

TEST(VEXifstream, WithoutAPathIsAClosedStreamThatFailsAtOnce) {
  for (const char* mode : {"rb", static_cast<const char*>(nullptr)}) {
    VEXifstream in("", mode, std::ios::binary);
    EXPECT_FALSE(in.IsOpen());
    char c;
    in.Stream().read(&c, 1);
    EXPECT_TRUE(in.Stream().fail());
  }
  VEXofstream out("", "wb", std::ios::binary);
  EXPECT_FALSE(out.IsOpen());
  out.Stream() << "x";
  EXPECT_TRUE(out.Stream().fail());
}

TEST(VEXifstream, MissingFileOrAFolderIsNotOpen) {
  testsupport::TempFolder temp;
  VEXifstream missing(temp.File("missing.dat"), "rb", std::ios::binary);
  EXPECT_FALSE(missing.IsOpen());
  VEXifstream folder(temp.Path(), "rb", std::ios::binary);
  EXPECT_FALSE(folder.IsOpen());
}

TEST(VEXofstream, WritesBytesUnchangedToAUtf8Path) {
  testsupport::TempFolder temp;
  // Text outside the Basic Multilingual Plane in the name; CR LF, a zero and a high byte in the data.
  std::string path = temp.File(
      "pr\xc3\xa9"
      "fs-\xf0\x9f\x98\x80.dat");
  // The length is given because construction from the bare literal would stop at the zero byte and
  // keep 4 of the 8 bytes.
  std::string bytes("a\r\nb\0c\xff\n", 8);
  {
    VEXofstream out(path, "wb", std::ios::binary);
    ASSERT_TRUE(out.IsOpen());
    out.Stream().write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(out.Close());
  }
  // Opening at the end makes tellg give the size, 8, so the read below must first seek back to the
  // start.
  VEXifstream in(path, "rb", std::ios::binary | std::ios::ate);
  ASSERT_TRUE(in.IsOpen());
  EXPECT_EQ(in.Stream().tellg(), std::streampos(static_cast<std::streamoff>(bytes.size())));
  in.Stream().seekg(0, std::ios::beg);
  std::string read((std::istreambuf_iterator<char>(in.Stream())), std::istreambuf_iterator<char>());
  EXPECT_EQ(read, bytes);
}

TEST(VEXifstream, LetsAnotherProcessReadButWriteOnlyWithoutShareModes) {
  testsupport::TempFolder temp;
  std::string path = temp.File("prefs.dat");
  testsupport::WriteFileBytes(path, "<Preferences></Preferences>");
  {
    VEXifstream in(path, "rb", std::ios::binary);
    ASSERT_TRUE(in.IsOpen());
    EXPECT_EQ(RunChild({"read", path}), 0);
    // Windows refuses other writers while the file is open here; POSIX has no share modes.
    EXPECT_EQ(RunChild({"write", path}), platform::kDenyWriteEnforced ? 1 : 0);
  }
  // The stream is destroyed by now, so the write succeeds on either platform.
  EXPECT_EQ(RunChild({"write", path}), 0);
}

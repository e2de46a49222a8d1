// The UTF-8 and UTF-16 conversions against glibc's iconv: valid UTF-8 converts exactly and
// comes back the same, invalid UTF-8 shows U+FFFD, and any UTF-16 gives valid UTF-8.
#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "platform/Text.h"

namespace {

// Another converter's UTF-16LE bytes of UTF-8 text: false for text it rejects as malformed.
bool IconvUtf8ToUtf16(const std::string& in, std::string& out) {
  static iconv_t converter = iconv_open("UTF-16LE", "UTF-8");
  FUZZ_CHECK(converter != reinterpret_cast<iconv_t>(-1));
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  out.assign(in.size() * 4 + 4, '\0');
  char* source = const_cast<char*>(in.data());
  std::size_t sourceLeft = in.size();
  char* target = out.data();
  std::size_t targetLeft = out.size();
  if (iconv(converter, &source, &sourceLeft, &target, &targetLeft) ==
      static_cast<std::size_t>(-1)) {
    return false;
  }
  out.resize(out.size() - targetLeft);
  return true;
}

std::string WideBytes(const WideString& text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

bool HasUnpairedSurrogate(const WideString& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool high = text[i] >= 0xD800 && text[i] <= 0xDBFF;
    bool low = text[i] >= 0xDC00 && text[i] <= 0xDFFF;
    if (low) return true;
    if (high) {
      if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return true;
      ++i;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);

  WideString wide = Utf8ToWide(bytes);
  FUZZ_CHECK(ToWidePath(bytes) == wide);
  FUZZ_CHECK(!HasUnpairedSurrogate(wide));
  std::string expected;
  if (IconvUtf8ToUtf16(bytes, expected)) {
    FUZZ_CHECK(WideBytes(wide) == expected);
    // The way back stops at the first zero, as a C string does.
    FUZZ_CHECK(WideToUtf8(wide) == bytes.substr(0, bytes.find('\0')));
  } else {
    FUZZ_CHECK(wide.find(u'\uFFFD') != WideString::npos);
  }

  // The same bytes as UTF-16 units: whatever they hold, the UTF-8 made of them is valid.
  WideString units;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    units.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  }
  std::string narrow = WideToUtf8(units);
  std::string checked;
  FUZZ_CHECK(IconvUtf8ToUtf16(narrow, checked));
  FUZZ_CHECK(narrow.find('\0') == std::string::npos);
  WideString cut = units.substr(0, units.find(u'\0'));
  if (!HasUnpairedSurrogate(cut)) FUZZ_CHECK(Utf8ToWide(narrow) == cut);
  return 0;
}

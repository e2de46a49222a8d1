/*
 * Converts between UTF-8 and UTF-16 by calling Windows twice, once for the length and once to fill
 * a string of that length. Empty input and failed conversions both yield an empty string.
 */
#include "platform/Text.h"

#include <climits>

#include "platform/win32/WindowsHeaders.h"

namespace {

WideString Convert(const std::string& text) {
  // The API takes its length as an int, so longer text is refused instead of being cut by the
  // cast.
  if (text.empty() || text.size() > INT_MAX) return WideString();
  int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length == 0) return WideString();
  WideString wide(static_cast<std::size_t>(length), u'\0');
  if (MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                          reinterpret_cast<wchar_t*>(&wide[0]), length) == 0) {
    return WideString();
  }
  return wide;
}

}  // namespace

WideString Utf8ToWide(const std::string& text) { return Convert(text); }

WideString ToWidePath(const std::string& path) { return Convert(path); }

std::string WideToUtf8(const WideString& text) {
  const wchar_t* source = platform::AsWide(text);
  int length = WideCharToMultiByte(CP_UTF8, 0, source, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return std::string();
  std::string narrow(static_cast<std::size_t>(length), '\0');
  if (WideCharToMultiByte(CP_UTF8, 0, source, -1, &narrow[0], length, nullptr, nullptr) == 0) {
    return std::string();
  }
  // The source length of -1 made the count include the terminator: "ab" gives 3, cut here to 2.
  narrow.resize(static_cast<std::size_t>(length) - 1);
  return narrow;
}

/*
 * Splits text at delimiter characters and copies C strings into fixed buffers, with no state kept
 * between calls.
 */
#include "platform/Text.h"

#include <cstring>

bool SplitString(const std::string& text, const std::string& delimiters,
                 std::vector<std::string>& out) {
  if (text.empty()) return false;
  std::string::size_type start = 0;
  while (true) {
    // Without delimiters the whole text is one token. Splitting "a,,b," at "," gives "a", "", "b"
    // and a last empty token.
    std::string::size_type end =
        delimiters.empty() ? std::string::npos : text.find_first_of(delimiters, start);
    if (end == std::string::npos) {
      out.push_back(text.substr(start));
      return true;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

uint32_t StringCopyBounded(char* destination, std::size_t capacity, const char* source) {
  if (capacity == 0 || capacity > 0x7FFFFFFF) return kStringCopyInvalidParameter;
  std::size_t length = source ? std::strlen(source) : 0;
  if (length < capacity) {
    std::memcpy(destination, source ? source : "", length + 1);
    return kStringCopyOk;
  }
  // A null source cannot get here, as its length 0 is below any valid capacity. Capacity 4 cuts
  // "abcdef" to "abc" and the zero.
  std::memcpy(destination, source, capacity - 1);
  destination[capacity - 1] = '\0';
  return kStringCopyInsufficientBuffer;
}

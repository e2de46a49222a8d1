#include "platform/SystemFacts.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <stdexcept>

namespace {

// Any of " ,.-" ends a component.
bool IsVersionSeparator(char c) { return c == ' ' || c == ',' || c == '.' || c == '-'; }

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// The whole token must be a number that fits a signed 32-bit integer, read as strtoll reads
// it (leading white space, one sign, decimal digits), without a copy of the token.
bool ConvertComponent(const char* begin, const char* end, int32_t& value) {
  const char* at = begin;
  while (at != end && !IsDecimalDigit(*at) && std::isspace(static_cast<unsigned char>(*at))) ++at;
  bool negative = false;
  if (at != end && (*at == '+' || *at == '-')) negative = *at++ == '-';
  if (at == end) return false;
  const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
  int64_t magnitude = 0;
  for (; at != end; ++at) {
    if (!IsDecimalDigit(*at)) return false;
    magnitude = magnitude * 10 + (*at - '0');
    if (magnitude > limit) return false;
  }
  value = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return true;
}

}  // namespace

std::array<int32_t, 4> ParseVersion(const std::string& text) {
  std::array<int32_t, 4> components{0, 0, 0, 0};
  std::size_t index = 0;
  const char* position = text.data();
  const char* const end = text.data() + text.size();
  for (;;) {
    // A token of plain digits, as the system's own texts are, is read in the pass that finds
    // its end; any other goes through the whole conversion.
    const char* at = position;
    int64_t magnitude = 0;
    while (at != end && IsDecimalDigit(*at) && magnitude <= INT32_MAX) {
      magnitude = magnitude * 10 + (*at - '0');
      ++at;
    }
    const char* separator = at;
    while (separator != end && !IsVersionSeparator(*separator)) ++separator;
    int32_t value = 0;
    bool converted;
    if (at == separator && at != position && magnitude <= INT32_MAX) {
      value = static_cast<int32_t>(magnitude);
      converted = true;
    } else {
      converted = ConvertComponent(position, separator, value);
    }
    if (separator == end) {
      if (index < components.size() && converted) components[index] = value;
      return components;
    }
    if (!converted) throw std::runtime_error("Unable to parse version");
    // Text with more than four components keeps the first four.
    if (index < components.size()) components[index] = value;
    ++index;
    position = separator + 1;
  }
}

bool IsVistaOrLater() { return ParseVersion(GetOSVersionString())[0] >= 6; }

bool IsUserAdmin() { return platform::IsUserAdmin(platform::AdministratorRules()); }

namespace platform {

bool IsUserAdmin(const AdministratorRules& machine) {
  return machine.isVistaOrLater() ? machine.tokenListsAdministrators()
                                  : machine.administratorsMembership();
}

}  // namespace platform

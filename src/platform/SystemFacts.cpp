#include "platform/SystemFacts.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace {

constexpr char kVersionSeparators[] = " ,.-";

// The whole token must be a number that fits a signed 32-bit integer.
bool ConvertComponent(const std::string& token, int32_t& value) {
  if (token.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long parsed = std::strtoll(token.c_str(), &end, 10);
  if (errno != 0 || end != token.c_str() + token.size()) return false;
  if (parsed < INT32_MIN || parsed > INT32_MAX) return false;
  value = static_cast<int32_t>(parsed);
  return true;
}

}  // namespace

std::array<int32_t, 4> ParseVersion(const std::string& text) {
  std::array<int32_t, 4> components{0, 0, 0, 0};
  std::size_t index = 0;
  std::size_t position = 0;
  std::size_t separator = text.find_first_of(kVersionSeparators, position);
  while (separator != std::string::npos) {
    int32_t value = 0;
    if (!ConvertComponent(text.substr(position, separator - position), value)) {
      throw std::runtime_error("Unable to parse version");
    }
    // Text with more than four components keeps the first four.
    if (index < components.size()) components[index] = value;
    ++index;
    position = separator + 1;
    separator = text.find_first_of(kVersionSeparators, position);
  }
  int32_t last = 0;
  if (index < components.size() && ConvertComponent(text.substr(position), last)) {
    components[index] = last;
  }
  return components;
}

bool IsVistaOrLater() { return ParseVersion(GetOSVersionString())[0] >= 6; }

bool IsUserAdmin() { return platform::IsUserAdmin(platform::AdministratorRules()); }

namespace platform {

bool IsUserAdmin(const AdministratorRules& machine) {
  return machine.isVistaOrLater() ? machine.tokenListsAdministrators()
                                  : machine.administratorsMembership();
}

}  // namespace platform

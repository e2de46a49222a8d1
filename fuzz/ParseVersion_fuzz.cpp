// The OS version text: any text gives four components or the one refusal, and the
// components written back as "a.b.c.d" parse to themselves.
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "FuzzCheck.h"
#include "platform/SystemFacts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::array<int32_t, 4> components;
  try {
    components = ParseVersion(text);
  } catch (const std::runtime_error& error) {
    FUZZ_CHECK(std::string(error.what()) == "Unable to parse version");
    return 0;
  }
  std::string canonical;
  for (int32_t component : components) {
    if (!canonical.empty()) canonical += '.';
    canonical += std::to_string(component);
  }
  FUZZ_CHECK(ParseVersion(canonical) == components);
  return 0;
}

// The text conversions of preference values, every pair: a text that converts gives a value
// whose own text converts back to the same value, and every value survives its text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "prefs/ConvertValue.h"

namespace {

template <typename T>
void CheckTextToValue(const std::string& text) {
  T value{};
  if (!vex::ConvertValue(text, value)) return;
  std::string again;
  FUZZ_CHECK(vex::ConvertValue(value, again));
  T back{};
  FUZZ_CHECK(vex::ConvertValue(again, back) && back == value);
}

template <typename T>
void CheckValueToText(T value) {
  std::string text;
  FUZZ_CHECK(vex::ConvertValue(value, text));
  T back{};
  FUZZ_CHECK(vex::ConvertValue(text, back) && back == value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  CheckValueToText(input.ConsumeBool());
  CheckValueToText(input.ConsumeIntegral<int>());
  // The files are shared with 32-bit readers: unsigned values are 32 bits wide.
  CheckValueToText(static_cast<unsigned long>(input.ConsumeIntegral<uint32_t>()));

  std::string text = input.ConsumeRemainingBytesAsString();
  CheckTextToValue<bool>(text);
  CheckTextToValue<int>(text);
  CheckTextToValue<unsigned long>(text);

  // A text read as one word is that word after leading blanks: not empty, no blanks, and
  // itself again when read.
  std::string word;
  if (vex::ConvertValue(text, word)) {
    FUZZ_CHECK(!word.empty() && !vex::HasBlank(word));
    FUZZ_CHECK(word == text.substr(text.find_first_not_of(" \t\n\v\f\r")));
    std::string again;
    FUZZ_CHECK(vex::ConvertValue(word, again) && again == word);
  }
  return 0;
}

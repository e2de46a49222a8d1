// Conversion between preference values and their text in the file, as a standard text
// stream makes it: decimal numbers, bools as 0 and 1, and the whole text must be used.
#pragma once

#include <string>

namespace vex {

bool ConvertValue(bool source, std::string& target);
bool ConvertValue(int source, std::string& target);
// Refuses a value beyond 32 bits, which no reader could take back.
bool ConvertValue(unsigned long source, std::string& target);
bool ConvertValue(const std::string& source, bool& target);
bool ConvertValue(const std::string& source, int& target);
// Reads a 32-bit value on every platform, as the files are shared with 32-bit readers.
bool ConvertValue(const std::string& source, unsigned long& target);
// One word: leading white space is skipped, anything after the word fails.
bool ConvertValue(const std::string& source, std::string& target);

// Whether the text holds white space that ends a word read from a text stream.
bool HasBlank(const std::string& text);

// Whether an XML file can hold the text and give it back: valid UTF-8 of characters that
// XML 1.0 allows (no control characters besides tab, line feed and carriage return).
bool IsStorableText(const std::string& text);

}  // namespace vex

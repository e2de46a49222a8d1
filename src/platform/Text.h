// UTF-8 is the library's text everywhere; UTF-16 appears only at a Windows call and in the
// log file. WideString is that UTF-16 text on every platform (wchar_t is 32 bits on Linux).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using WideString = std::u16string;

// Converts every byte of the input, embedded zeros included. Empty on failure. Invalid
// UTF-8 becomes U+FFFD, as the system conversion does without an error flag.
WideString Utf8ToWide(const std::string& text);

// The same conversion for a path or command line handed to the OS; c_str() of the result
// is the zero-terminated argument.
WideString ToWidePath(const std::string& path);

// Converts up to the first zero unit. Empty on failure; an unpaired surrogate becomes U+FFFD.
std::string WideToUtf8(const WideString& text);

// Splits at every delimiter character, keeping empty tokens; appends them to out.
// Returns false, appending nothing, only for empty text.
bool SplitString(const std::string& text, const std::string& delimiters,
                 std::vector<std::string>& out);

// Result codes of StringCopyBounded, the HRESULTs of the Windows SDK's StringCchCopyA.
constexpr uint32_t kStringCopyOk = 0;
constexpr uint32_t kStringCopyInsufficientBuffer = 0x8007007A;
constexpr uint32_t kStringCopyInvalidParameter = 0x80070057;

// Copies src into a caller's buffer of capacity characters, always zero-terminated when
// capacity is valid; cuts the text to fit and reports that.
uint32_t StringCopyBounded(char* destination, std::size_t capacity, const char* source);

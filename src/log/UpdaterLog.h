// The updater log: free functions with process-wide state, called by every subsystem.
// Messages are UTF-8; a smaller level is more important and passes a larger threshold.
//
// The messages are the updater's own, byte for byte: its tools and support staff search the
// log for them. Some look misspelt and stay so: "Chekcing", "disblaed", "disbled",
// "Quitting..", the two spaces in "returning from  <<", and the "value -  = " and "is  = " that
// WriteValue and WriteNumber make of a text that already ends in a space. Do not correct them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Text.h"

namespace UpdaterLog {

// Starts the log when level is positive; true when the path had a folder part and the
// file was handed to the target.
bool Begin(const std::string& path, int level, const WideString& context1,
           const WideString& context2, const WideString& context3);
void End();

void Write(int level, std::string message);
// A fixed text: a line that the threshold filters out costs no copy.
void Write(int level, const char* message);
void WriteValue(int level, std::string name, std::string value);  // "name = value"
// The texts are views, so that a call below the log's level makes no string of them.
void WriteNumber(int level, std::string_view name, uint32_t number);   // "%0 = %1"
void WriteText(int level, std::string_view prefix, const char* text);  // prefix + text or "<NULL>"

int MapLevel(int level);

// Replaces %0 and %2..%9 by the string arguments and %1 by the number; false on an
// unknown index, with the text produced up to it in out.
bool FormatPlaceholders(const std::string& format, const std::string& arg0, uint32_t arg1,
                        const std::string& arg2, const std::string& arg3, const std::string& arg4,
                        const std::string& arg5, const std::string& arg6, const std::string& arg7,
                        const std::string& arg8, const std::string& arg9, std::string& out);

}  // namespace UpdaterLog

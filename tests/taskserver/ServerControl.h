// What a test controls and sees of the task server, through environment variables that the
// server reads at each call, so that a test sets them in its own process (the server is
// in-process) or hands them to a child:
//   TAVRIN_TASKSERVER_STORE    the folder that holds one file per registered task
//   TAVRIN_TASKSERVER_COUNTS   a file rewritten with the server's objects alive ("live=N")
//                              and made ("made=N") whenever either changes, and at unload
//   TAVRIN_TASKSERVER_CALLS    a file to which each server method appends its name, a line each,
//                              and some the arguments they were given on an indented line
//   TAVRIN_TASKSERVER_FAIL     "Interface.Method=0x80070005;Other.Method=block": the named method
//                              fails with that HRESULT, or waits until the file named by
//                              TAVRIN_TASKSERVER_RELEASE exists and then does its work
//   TAVRIN_LOCAL_TIME          "YYYY-MM-DDTHH:MM:SS", the moment the next run time counts from;
//                              the local clock when unset
#pragma once

#include <windows.h>

#include <string>

namespace taskserver {

std::wstring Environment(const wchar_t* name);

// Every method the server implements starts here: notes the call and answers the failure
// asked for it, S_OK when none.
HRESULT Enter(const char* method);
// The arguments of the call just entered, for the calls file.
void NoteArguments(const std::string& arguments);

// Every object of the server is counted from its construction to its destruction.
void ObjectMade();
void ObjectGone();
LONG LiveObjects();
void WriteCounts();

std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);

}  // namespace taskserver

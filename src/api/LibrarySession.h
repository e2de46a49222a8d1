// The library session behind the five exports: created by the first call, ended by
// TavrinRelease. The exports run one at a time under ExportLock, whichever threads call them.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "tavrin/tavrin.h"

// The only version the library knows: the public header's.
constexpr char kLibraryVersion[] = TAVRIN_VERSION_STRING;

// Exists while a session runs; its existence records that StartSessionLog has run, or is
// running on this thread.
class LibrarySession {};

// Creates the session and runs StartSessionLog when none exists.
void EnsureSession();
bool HasLibrarySession();

// Reads the log settings from the user preferences and begins the updater log when the
// level is positive. Never throws for a preference problem: the session then has no log.
void StartSessionLog();
// The second half of StartSessionLog: with a positive level, begins the log at path (the
// default updater log when empty) and writes the version and the two option lines.
void BeginSessionLog(std::string path, int32_t level);

// Ends the log and the session; always 1. The body of TavrinRelease.
int32_t EndLibrarySession();

// The version report behind TavrinGetLibVersion.
void ReportLibVersion(uint32_t* status, uint32_t* major, uint32_t* minor, uint32_t* micro,
                      char** buildText);

// ReportLibVersion for any version text: splits it at '.', reports the first three of four
// numbers and copies the last component into *buildText.
void ReportVersionText(const std::string& version, uint32_t* status, uint32_t* major,
                       uint32_t* minor, uint32_t* micro, char** buildText);

// Runs the exports one at a time, so that a host may call from any thread: the session, the
// log facade and the preference objects are used by one call at a time. Only the exports take
// it; the Task Scheduler's workers never do, so a worker that overran its wait cannot hold up
// a call. Recursive, so that a call made on the same thread while another is inside (a
// window message that COM dispatches while the caller waits on Task Scheduler 1.0) runs as it
// ran before there was a lock, instead of waiting on itself. Made on first use and never
// destroyed.
std::recursive_mutex& ExportLock();

// How many exports the thread that holds ExportLock is inside of: more than one while a call
// runs from inside another.
int& ExportDepth();

// Counts one export for as long as it runs; made while ExportLock is held.
class ExportFrame {
 public:
  ExportFrame() { ++ExportDepth(); }
  ~ExportFrame() { --ExportDepth(); }
  ExportFrame(const ExportFrame&) = delete;
  ExportFrame& operator=(const ExportFrame&) = delete;
  // Whether this call runs from inside another on the same thread.
  bool Nested() const { return ExportDepth() > 1; }
};

// The frame of an export: under the export lock, makes sure the session exists, runs the
// worker with a local status that starts at 0, then hands the status to the caller. An
// exception from the session start or the worker must not reach the host: the call then
// gives 0, status 1.
template <typename Worker>
int32_t RunExport(uint32_t* status, Worker&& worker) noexcept {
  uint32_t local = TAVRIN_STATUS_OK;
  bool result = false;
  try {
    std::lock_guard<std::recursive_mutex> hold(ExportLock());
    ExportFrame frame;
    EnsureSession();
    result = worker(&local);
  } catch (...) {
    local = TAVRIN_STATUS_EXCEPTION;
    result = false;
  }
  if (status != nullptr) *status = local;
  return result ? 1 : 0;
}

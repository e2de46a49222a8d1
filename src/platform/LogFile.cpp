// The ownership rules of LogFile, the same on every OS; opening and closing are the OS's.
#include "platform/LogFile.h"

#include <utility>

namespace platform {

LogFile::~LogFile() { Close(); }

LogFile::LogFile(LogFile&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}

LogFile& LogFile::operator=(LogFile&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

}  // namespace platform

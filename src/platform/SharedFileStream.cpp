// The file operations the same on every OS, and the read failures a test asks for; the open
// itself is the OS's.
#include "platform/SharedFileStream.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>

#include "platform/NoDestructor.h"

namespace platform {

namespace {

// What an open file of the failing path has left before its fault shows.
struct OpenFault {
  FileReadFault fault;
  std::size_t bytesLeft;
  bool failed;
};

struct ReadFaults {
  std::mutex mutex;
  std::string path;
  FileReadFault fault = FileReadFault::Open;
  std::size_t afterBytes = 0;
  std::map<std::FILE*, OpenFault> files;
};

// Set only by a test: until then no file operation looks at the faults.
std::atomic<bool> faultsArmed{false};

ReadFaults& Faults() {
  static NoDestructor<ReadFaults> faults;
  return *faults;
}

bool IsReadMode(const char* mode) { return mode != nullptr && mode[0] == 'r'; }

}  // namespace

std::FILE* OpenFileDenyWrite(const std::string& path, const char* mode) {
  if (!faultsArmed.load(std::memory_order_acquire)) return OpenSystemFileDenyWrite(path, mode);
  ReadFaults& faults = Faults();
  std::lock_guard<std::mutex> hold(faults.mutex);
  const bool failing = IsReadMode(mode) && !faults.path.empty() && path == faults.path;
  if (failing && faults.fault == FileReadFault::Open) {
    errno = EACCES;
    return nullptr;
  }
  std::FILE* file = OpenSystemFileDenyWrite(path, mode);
  if (file == nullptr) return nullptr;
  // The C runtime may hand out the address of a file closed without CloseFile again.
  faults.files.erase(file);
  if (failing) faults.files[file] = OpenFault{faults.fault, faults.afterBytes, false};
  return file;
}

std::size_t ReadFromFile(std::FILE* file, void* buffer, std::size_t size) {
  if (!faultsArmed.load(std::memory_order_acquire)) return std::fread(buffer, 1, size, file);
  ReadFaults& faults = Faults();
  std::lock_guard<std::mutex> hold(faults.mutex);
  auto found = faults.files.find(file);
  if (found == faults.files.end() || found->second.fault != FileReadFault::Read) {
    return std::fread(buffer, 1, size, file);
  }
  OpenFault& open = found->second;
  if (open.failed) return 0;
  const std::size_t wanted = std::min(size, open.bytesLeft);
  const std::size_t got = std::fread(buffer, 1, wanted, file);
  open.bytesLeft -= got;
  // The file went on past the bytes it may give: the read fails there, as EIO would.
  if (got == wanted && wanted < size) open.failed = true;
  return got;
}

bool FileReadFailed(std::FILE* file) {
  if (std::ferror(file) != 0) return true;
  if (!faultsArmed.load(std::memory_order_acquire)) return false;
  ReadFaults& faults = Faults();
  std::lock_guard<std::mutex> hold(faults.mutex);
  auto found = faults.files.find(file);
  return found != faults.files.end() && found->second.failed;
}

std::size_t WriteToFile(std::FILE* file, const void* data, std::size_t size) {
  return std::fwrite(data, 1, size, file);
}

long SeekInFile(std::FILE* file, long offset, int origin) {
  if (origin == SEEK_END && faultsArmed.load(std::memory_order_acquire)) {
    ReadFaults& faults = Faults();
    std::lock_guard<std::mutex> hold(faults.mutex);
    auto found = faults.files.find(file);
    if (found != faults.files.end() && found->second.fault == FileReadFault::Size) {
      errno = EIO;
      return -1;
    }
  }
  if (std::fseek(file, offset, origin) != 0) return -1;
  return std::ftell(file);
}

bool CloseFile(std::FILE* file) {
  if (faultsArmed.load(std::memory_order_acquire)) {
    ReadFaults& faults = Faults();
    std::lock_guard<std::mutex> hold(faults.mutex);
    faults.files.erase(file);
  }
  return std::fclose(file) == 0;
}

void FailFileReadsForTesting(const std::string& path, FileReadFault fault, std::size_t afterBytes) {
  ReadFaults& faults = Faults();
  std::lock_guard<std::mutex> hold(faults.mutex);
  faults.path = path;
  faults.fault = fault;
  faults.afterBytes = afterBytes;
  faultsArmed.store(true, std::memory_order_release);
}

}  // namespace platform

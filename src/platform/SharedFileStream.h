// C runtime files opened so that other openers may read them but not write them meanwhile, and
// every read, write, seek and close of such a file, so that a test can make reads fail here.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace platform {

// Opens the UTF-8 path with a C runtime mode string ("rb", "wb"); null on failure.
std::FILE* OpenFileDenyWrite(const std::string& path, const char* mode);
// The OS layer's open behind OpenFileDenyWrite.
std::FILE* OpenSystemFileDenyWrite(const std::string& path, const char* mode);

// Up to size bytes; fewer at the end of the file or when a read fails.
std::size_t ReadFromFile(std::FILE* file, void* buffer, std::size_t size);
// Whether a read of the file has failed (an error, not its end).
bool FileReadFailed(std::FILE* file);
std::size_t WriteToFile(std::FILE* file, const void* data, std::size_t size);
// Moves to offset from origin (SEEK_SET, SEEK_CUR, SEEK_END); the new position, -1 on failure.
long SeekInFile(std::FILE* file, long offset, int origin);
// False when buffered bytes could not be written.
bool CloseFile(std::FILE* file);

// True where the OS refuses other openers write access while such a file is open.
extern const bool kDenyWriteEnforced;

// How reads of a file fail: the open is refused, its size cannot be had (a seek to its end
// fails), or a read fails once the first afterBytes bytes were given.
enum class FileReadFault { Open, Size, Read };

// From now on, opens for reading of this one path fail in that way; a file keeps the fault
// it was opened with until it is closed. An empty path ends it. Does nothing unless called.
void FailFileReadsForTesting(const std::string& path, FileReadFault fault,
                             std::size_t afterBytes = 0);

}  // namespace platform

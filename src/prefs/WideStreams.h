// Byte streams on UTF-8 paths. While one is open, other openers may read the file but not
// write it (where the OS has share modes).
#pragma once

#include <cstdio>
#include <istream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

namespace vex {

// A stream buffer over a C runtime file that it does not close.
class FileStreamBuffer : public std::streambuf {
 public:
  explicit FileStreamBuffer(std::FILE* file);
  ~FileStreamBuffer() override;

 protected:
  int_type underflow() override;
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* data, std::streamsize count) override;
  int sync() override;
  pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                   std::ios_base::openmode which) override;
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

 private:
  bool FlushOutput();

  std::FILE* file_;
  char input_[1024];
  char output_[4096];
};

}  // namespace vex

class VEXifstream {
 public:
  // mode is a C runtime mode such as "rb"; of openFlags only std::ios::ate has an effect.
  VEXifstream(const std::string& path, const char* mode, std::ios_base::openmode openFlags);
  virtual ~VEXifstream();
  VEXifstream(const VEXifstream&) = delete;
  VEXifstream& operator=(const VEXifstream&) = delete;

  std::istream& Stream() { return *stream_; }
  bool IsOpen() const { return file_ != nullptr; }
  // Whether a read failed: the stream then ends as it ends at the file's end.
  bool ReadFailed() const;
  void Close();

 private:
  std::FILE* file_;
  std::unique_ptr<vex::FileStreamBuffer> buffer_;
  std::unique_ptr<std::istream> stream_;  // once closed, a stream without a file
};

class VEXofstream {
 public:
  VEXofstream(const std::string& path, const char* mode, std::ios_base::openmode openFlags);
  virtual ~VEXofstream();
  VEXofstream(const VEXofstream&) = delete;
  VEXofstream& operator=(const VEXofstream&) = delete;

  std::ostream& Stream() { return *stream_; }
  bool IsOpen() const { return file_ != nullptr; }
  // Closes the file; false when its buffered bytes could not be written.
  bool Close();

 private:
  std::FILE* file_;
  std::unique_ptr<vex::FileStreamBuffer> buffer_;
  std::unique_ptr<std::ostream> stream_;
};

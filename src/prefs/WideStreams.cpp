/*
 * Puts standard streams on top of C runtime files, with a fixed buffer for each direction.
 * VEXifstream and VEXofstream open the file, lend the handle to a FileStreamBuffer and set a
 * stream on that; a read that finds the buffer empty goes to underflow, and writes go through
 * xsputn or overflow. Teardown runs stream, buffer, file, because the buffer's destructor still
 * writes to the file. When opening fails there is no buffer, and the stream starts out with badbit
 * set.
 */
#include "prefs/WideStreams.h"

#include "platform/SharedFileStream.h"

namespace vex {

FileStreamBuffer::FileStreamBuffer(std::FILE* file) : file_(file) {
  setg(input_, input_, input_);
  setp(output_, output_ + sizeof output_);
}

// The result of this last flush is lost, so VEXofstream::Close syncs first to learn it.
FileStreamBuffer::~FileStreamBuffer() { FlushOutput(); }

// The put area is emptied whether or not the write succeeds: a failed flush is reported once and
// its bytes are not tried again.
bool FileStreamBuffer::FlushOutput() {
  std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
  bool ok = pending == 0 || platform::WriteToFile(file_, pbase(), pending) == pending;
  setp(output_, output_ + sizeof output_);
  return ok;
}

FileStreamBuffer::int_type FileStreamBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  std::size_t got = platform::ReadFromFile(file_, input_, sizeof input_);
  setg(input_, input_, input_ + got);
  return got == 0 ? traits_type::eof() : traits_type::to_int_type(*gptr());
}

FileStreamBuffer::int_type FileStreamBuffer::overflow(int_type c) {
  if (!FlushOutput()) return traits_type::eof();
  // Called with eof, this only flushes; not_eof then turns eof into another value, since returning
  // eof would mean failure.
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

std::streamsize FileStreamBuffer::xsputn(const char* data, std::streamsize count) {
  // A piece that would use up the room left goes straight to the file, behind the pending bytes to
  // keep the order. With 96 bytes free, 96 are written directly and 95 are copied.
  if (count >= epptr() - pptr()) {
    if (!FlushOutput()) return 0;
    return static_cast<std::streamsize>(
        platform::WriteToFile(file_, data, static_cast<std::size_t>(count)));
  }
  traits_type::copy(pptr(), data, static_cast<std::size_t>(count));
  pbump(static_cast<int>(count));
  return count;
}

// Hands the bytes to the C runtime file; closing the file writes them out. A flush per
// line must not cost a system call per line.
int FileStreamBuffer::sync() { return FlushOutput() ? 0 : -1; }

FileStreamBuffer::pos_type FileStreamBuffer::seekoff(off_type offset,
                                                     std::ios_base::seekdir direction,
                                                     std::ios_base::openmode) {
  // Pending bytes belong at the old position, so they go out before the move.
  if (!FlushOutput()) return pos_type(off_type(-1));
  int origin = direction == std::ios_base::beg   ? SEEK_SET
               : direction == std::ios_base::end ? SEEK_END
                                                 : SEEK_CUR;
  // Bytes read ahead into the buffer are not yet consumed by the stream.
  if (direction == std::ios_base::cur) offset -= egptr() - gptr();
  // Emptied so that the next read fetches from the new position. With 1024 bytes read ahead and
  // 100 consumed, a move of 10 from the current position becomes 10 - 924 = -914 and lands at 110.
  setg(input_, input_, input_);
  long position = platform::SeekInFile(file_, static_cast<long>(offset), origin);
  return position < 0 ? pos_type(off_type(-1)) : pos_type(off_type(position));
}

FileStreamBuffer::pos_type FileStreamBuffer::seekpos(pos_type position,
                                                     std::ios_base::openmode which) {
  return seekoff(off_type(position), std::ios_base::beg, which);
}

}  // namespace vex

namespace {

std::FILE* OpenAt(const std::string& path, const char* mode, std::ios_base::openmode openFlags) {
  std::FILE* file = platform::OpenFileDenyWrite(path, mode);
  if (file != nullptr && (openFlags & std::ios_base::ate)) {
    platform::SeekInFile(file, 0, SEEK_END);
  }
  return file;
}

}  // namespace

VEXifstream::VEXifstream(const std::string& path, const char* mode,
                         std::ios_base::openmode openFlags)
    : file_(OpenAt(path, mode, openFlags)) {
  if (file_ != nullptr) buffer_.reset(new vex::FileStreamBuffer(file_));
  stream_.reset(new std::istream(buffer_.get()));
}

// Without the stream that Close leaves for later reads: nothing reads this one again.
VEXifstream::~VEXifstream() {
  stream_.reset();
  buffer_.reset();
  if (file_ != nullptr) platform::CloseFile(file_);
}

bool VEXifstream::ReadFailed() const { return file_ != nullptr && platform::FileReadFailed(file_); }

void VEXifstream::Close() {
  // A reference taken from Stream() earlier dangles after this; a fresh one gives a stream whose
  // reads fail.
  stream_.reset(new std::istream(nullptr));
  buffer_.reset();
  if (file_ != nullptr) platform::CloseFile(file_);
  file_ = nullptr;
}

VEXofstream::VEXofstream(const std::string& path, const char* mode,
                         std::ios_base::openmode openFlags)
    : file_(OpenAt(path, mode, openFlags)) {
  if (file_ != nullptr) buffer_.reset(new vex::FileStreamBuffer(file_));
  stream_.reset(new std::ostream(buffer_.get()));
}

VEXofstream::~VEXofstream() { Close(); }

bool VEXofstream::Close() {
  bool ok = true;
  if (buffer_) ok = buffer_->pubsync() == 0;
  stream_.reset(new std::ostream(nullptr));
  buffer_.reset();
  // CloseFile comes first in the condition, so that a failed sync does not skip the close.
  if (file_ != nullptr) ok = platform::CloseFile(file_) && ok;
  file_ = nullptr;
  return ok;
}

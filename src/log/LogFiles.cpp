#include "log/LogPath.h"
#include "log/LogTarget.h"

namespace hask {

WideString MakeDatedName(const WideString& path) {
  WideString stem = path;
  RemoveExtension(stem);
  stem += u' ';
  stem += GetDateTimeStamp();
  // The extension is searched over the whole path, folders included.
  std::size_t dot = path.rfind(u'.');
  WideString extension = dot == WideString::npos ? WideString() : path.substr(dot);
  // Without a dot the stem stands alone; a failed addition leaves it as it is too.
  AddExtension(stem, extension);
  return stem;
}

bool CopyFileContents(const WideString& source, const WideString& destination) {
  platform::LogFile in;
  platform::LogFile out;
  in.Open(WideToUtf8(source), platform::FileAccess::ReadWrite, platform::FileSharing::ReadWrite,
          platform::FileCreation::OpenExisting);
  if (!out.Open(WideToUtf8(destination), platform::FileAccess::Write,
                platform::FileSharing::Exclusive, platform::FileCreation::OpenAlways)) {
    return false;
  }
  if (!in.IsOpen()) return false;
  // The copy is appended: a dated name taken within the same second gathers both copies.
  out.SeekToEnd();
  char buffer[4096];
  std::size_t read = 0;
  bool failed = false;
  do {
    // A failed write fails the copy too, so that the caller never empties a log that was not
    // copied whole.
    if (!in.Read(buffer, sizeof buffer, read) || !out.Write(buffer, read)) failed = true;
  } while (!failed && read == sizeof buffer);
  return !failed;
}

WideString GetDateTimeStamp() {
  WideString date;
  WideString time;
  platform::GetLocalDateAndTimeNames(date, time);
  return date + u" " + time;
}

bool CreateNamedMutex(platform::NamedMutex& mutex, const WideString& name) {
  return mutex.IsValid() || mutex.Create(WideToUtf8(name));
}

}  // namespace hask

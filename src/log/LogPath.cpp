#include "log/LogPath.h"

namespace hask {
namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

std::size_t LastComponentStart(const WideString& path) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if ((IsSeparator(path[i]) || path[i] == u':') && i + 1 < path.size() &&
        !IsSeparator(path[i + 1])) {
      start = i + 1;
    }
  }
  return start;
}

// Where the extension of the last component begins, or npos.
std::size_t ExtensionStart(const WideString& path) {
  std::size_t dot = path.rfind(u'.');
  if (dot == WideString::npos || dot < LastComponentStart(path)) return WideString::npos;
  return dot;
}

bool Fits(const WideString& path) { return path.size() < kLogPathCapacity; }

}  // namespace

bool AppendPathPiece(WideString& path, const WideString& name) {
  WideString result = path;
  std::size_t skip = 0;
  while (skip < name.size() && name[skip] == u'\\') ++skip;
  if (!result.empty() && result.back() != u'\\') result.push_back(u'\\');
  result.append(name, skip, WideString::npos);
  if (!Fits(result)) return false;
  path = result;
  return true;
}

bool RenameExtension(WideString& path, const WideString& extension) {
  WideString result = path.substr(0, ExtensionStart(path)) + extension;
  if (!Fits(result)) return false;
  path = result;
  return true;
}

void RemoveExtension(WideString& path) {
  std::size_t dot = ExtensionStart(path);
  if (dot != WideString::npos) path.erase(dot);
}

void RemoveLastComponent(WideString& path) {
  std::size_t slash = path.find_last_of(u"\\/");
  if (slash == WideString::npos) {
    path.clear();
  } else if (slash == 0 || (slash == 2 && path[1] == u':')) {
    path.erase(slash + 1);
  } else {
    path.erase(slash);
  }
}

WideString FindFileName(const WideString& path) { return path.substr(LastComponentStart(path)); }

bool IsBareFileName(const WideString& name) {
  return name.find_first_of(u"\\:") == WideString::npos;
}

}  // namespace hask

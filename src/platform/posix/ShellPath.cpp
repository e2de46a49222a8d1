// The stand-in's shell path functions, written to give what the shell gives (the tests hold
// both to one table). They work on UTF-16 so that the buffer limit counts what Windows counts.
#include "platform/ShellPath.h"

#include <vector>

namespace platform {
namespace {

bool Fits(const WideString& path) { return path.size() < kShellPathCapacity; }

bool IsUnc(const WideString& path) {
  return path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\';
}

bool HasDrive(const WideString& path) { return path.size() >= 2 && path[1] == u':'; }

// PathIsRelativeW: neither a backslash first nor a drive.
bool IsRelative(const WideString& path) {
  return (path.empty() || path[0] != u'\\') && !HasDrive(path);
}

// The root that ".." never climbs above: "X:\", "X:", "\\server\share", "\" or nothing.
std::size_t RootLength(const WideString& path) {
  if (IsUnc(path)) {
    std::size_t server = path.find(u'\\', 2);
    if (server == WideString::npos) return path.size();
    std::size_t share = path.find(u'\\', server + 1);
    return share == WideString::npos ? path.size() : share;
  }
  if (HasDrive(path)) return path.size() > 2 && path[2] == u'\\' ? 3 : 2;
  return !path.empty() && path[0] == u'\\' ? 1 : 0;
}

// Drops "." components and lets ".." take the component before it; a ".." that has none
// before it stays in a relative path and goes in a rooted one. Only backslashes separate.
WideString Canonicalize(const WideString& path) {
  std::size_t rootLength = RootLength(path);
  WideString root = path.substr(0, rootLength);
  std::vector<WideString> kept;
  std::size_t start = rootLength;
  if (start < path.size() && path[start] == u'\\' && IsUnc(path)) ++start;
  // Nothing after the root: no components, not even an empty last one.
  while (start < path.size() || (start == path.size() && start > rootLength)) {
    std::size_t end = path.find(u'\\', start);
    if (end == WideString::npos) end = path.size();
    WideString component = path.substr(start, end - start);
    bool last = end == path.size();
    if (component == u".") {
      // dropped with its backslash
    } else if (component == u"..") {
      if (!kept.empty() && kept.back() != u"..") {
        kept.pop_back();
      } else if (rootLength == 0) {
        kept.push_back(component);
      }
    } else if (!component.empty() || last || !kept.empty()) {
      kept.push_back(component);
    }
    if (last) break;
    start = end + 1;
  }
  WideString result = root;
  if (IsUnc(path) && !kept.empty()) result += u'\\';
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) result += u'\\';
    result += kept[i];
  }
  // A drive alone becomes its root.
  if (result.size() == 2 && result[1] == u':') result += u'\\';
  return result;
}

// PathFindExtensionW: where the extension of the last component begins, or the end.
std::size_t ExtensionStart(const WideString& path) {
  std::size_t dot = path.size();
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == u'\\' || path[i] == u' ') {
      dot = path.size();
    } else if (path[i] == u'.') {
      dot = i;
    }
  }
  return dot;
}

// Runs one step on the UTF-16 form of a path that fits the buffer, and takes its result when
// the step succeeded and the result fits too.
template <typename Step>
bool Edit(std::string& path, Step step) {
  WideString wide = Utf8ToWide(path);
  if (!Fits(wide) || !step(wide) || !Fits(wide)) return false;
  path = WideToUtf8(wide);
  return true;
}

}  // namespace

bool AppendToPath(std::string& path, const std::string& more) {
  WideString wideMore = Utf8ToWide(more);
  if (!Fits(wideMore)) return false;
  if (!IsUnc(wideMore)) wideMore.erase(0, wideMore.find_first_not_of(u'\\'));
  return Edit(path, [&](WideString& wide) {
    if (!wideMore.empty()) {
      if (wide.empty() || !IsRelative(wideMore)) {
        wide = wideMore;
      } else {
        if (wide.back() != u'\\') wide += u'\\';
        wide += wideMore;
        if (!Fits(wide)) return false;
      }
    }
    wide = Canonicalize(wide);
    return true;
  });
}

bool RenamePathExtension(std::string& path, const std::string& extension) {
  return Edit(path, [&](WideString& wide) {
    wide = wide.substr(0, ExtensionStart(wide)) + Utf8ToWide(extension);
    return true;
  });
}

void RemovePathExtension(std::string& path) {
  Edit(path, [](WideString& wide) {
    wide.erase(ExtensionStart(wide));
    return true;
  });
}

bool AddPathExtension(std::string& path, const std::string& extension) {
  if (extension.empty()) return false;
  return Edit(path, [&](WideString& wide) {
    if (ExtensionStart(wide) != wide.size()) return false;
    wide += Utf8ToWide(extension);
    return true;
  });
}

bool RemovePathFileSpec(std::string& path) {
  return Edit(path, [](WideString& wide) {
    // One or two leading backslashes (a root, or the start of a server name) always stay.
    std::size_t cut = 0;
    while (cut < 2 && cut < wide.size() && wide[cut] == u'\\') ++cut;
    for (std::size_t i = cut; i < wide.size(); ++i) {
      if (wide[i] == u'\\') {
        cut = i;
      } else if (wide[i] == u':') {
        // A drive keeps its colon and the backslash of its root.
        cut = i + 1;
        if (cut < wide.size() && wide[cut] == u'\\') ++cut;
        ++i;
      }
    }
    if (cut >= wide.size()) return false;
    wide.erase(cut);
    return true;
  });
}

std::string FindPathFileName(const std::string& path) {
  WideString wide = Utf8ToWide(path);
  std::size_t start = 0;
  for (std::size_t i = 0; i + 1 < wide.size(); ++i) {
    bool separator = wide[i] == u'\\' || wide[i] == u'/' || wide[i] == u':';
    if (separator && wide[i + 1] != u'\\' && wide[i + 1] != u'/') start = i + 1;
  }
  return WideToUtf8(wide.substr(start));
}

bool IsPathFileSpec(const std::string& path) {
  return path.find_first_of("\\:") == std::string::npos;
}

CreateFolderResult CreateFolderWithParents(const std::string& path) {
  // The stand-in's full paths start at the root. Like the shell, it makes each folder of the
  // path in turn, also one that a later ".." leaves again.
  if (path.empty() || path[0] != '\\') return CreateFolderResult::Failed;
  if (PathExists(path)) return CreateFolderResult::AlreadyExists;
  return CreateDirectoryRecursive(path) ? CreateFolderResult::Created : CreateFolderResult::Failed;
}

}  // namespace platform

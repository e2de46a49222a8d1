/*
 * Converts a wide path to UTF-8, has the platform layer work on that text and converts the answer
 * back. The functions that change a path share one helper and pass their step as a lambda; the two
 * queries convert and call directly.
 */
#include "log/LogPath.h"

#include "platform/ShellPath.h"

namespace hask {
namespace {

// Runs a step of the UTF-8 layer on a wide path and takes its result when it succeeded.
template <typename Step>
bool Edit(WideString& path, Step step) {
  // The step works on a copy, so a step that fails halfway cannot leave a half-edited path behind.
  std::string text = WideToUtf8(path);
  if (!step(text)) return false;
  path = Utf8ToWide(text);
  return true;
}

}  // namespace

bool AppendPathPiece(WideString& path, const WideString& name) {
  return Edit(path,
              [&](std::string& text) { return platform::AppendToPath(text, WideToUtf8(name)); });
}

bool RenameExtension(WideString& path, const WideString& extension) {
  return Edit(path, [&](std::string& text) {
    return platform::RenamePathExtension(text, WideToUtf8(extension));
  });
}

void RemoveExtension(WideString& path) {
  Edit(path, [](std::string& text) {
    platform::RemovePathExtension(text);
    // Nothing is reported by this step, so it answers true and the edited text is taken over.
    return true;
  });
}

bool AddExtension(WideString& path, const WideString& extension) {
  return Edit(path, [&](std::string& text) {
    return platform::AddPathExtension(text, WideToUtf8(extension));
  });
}

void RemoveLastComponent(WideString& path) {
  Edit(path, [](std::string& text) { return platform::RemovePathFileSpec(text); });
}

WideString FindFileName(const WideString& path) {
  return Utf8ToWide(platform::FindPathFileName(WideToUtf8(path)));
}

bool IsBareFileName(const WideString& name) { return platform::IsPathFileSpec(WideToUtf8(name)); }

}  // namespace hask

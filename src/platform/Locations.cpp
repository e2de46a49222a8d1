/*
 * Resolves the base folders and builds the updater's fixed paths below them. The data folder has
 * two lookups that share one layout and one order, application data before temporary:
 * GetUpdaterDataFolder creates what is missing, while FindUpdaterDataFolder only looks. Program
 * and inventory paths are composed as text, with no check that the result exists.
 */
#include "platform/Locations.h"

#include "platform/FileSystem.h"

namespace {

// The updater's programs live together under the 32-bit common program files folder.
bool ComposeUpdaterProgramPath(const char* program, std::string& out) {
  out.clear();
  std::string base;
  if (!GetKnownFolderPath(KnownFolder::CommonFilesX86, base, /*create=*/false)) return false;
  for (const char* component : {"Novra", "HASK", "Qirel", "TBX"}) base = JoinPath(base, component);
  out = JoinPath(base, program);
  return true;
}

std::string UpdaterFolderBelow(const std::string& root) {
  return JoinPath(JoinPath(JoinPath(root, "Novra"), "KROUpdater"), "1.0");
}

}  // namespace

bool GetKnownFolderPath(KnownFolder folder, std::string& out, bool create) {
  switch (folder) {
    case KnownFolder::LocalAppData:
      // The wish to create goes in both as a flag bit and as the argument: 0x001C becomes 0x801C.
      return GetShellFolderPath(kFolderLocalAppData | (create ? kFolderFlagCreate : 0), out,
                                create);
    case KnownFolder::Temp:
      return GetTempFolderPath(out, create);
    case KnownFolder::CommonFilesX86:
      return GetShellFolderPath(kFolderCommonFilesX86 | (create ? kFolderFlagCreate : 0), out,
                                create);
  }
  return false;
}

// root is both input and result: "C:\X" becomes "C:\X\Novra\KROUpdater\1.0" on success and stays
// as it was on failure.
bool EnsureUpdaterFolder(std::string& root) {
  std::string path = JoinPath(root, "Novra");
  if (!PathExists(path) && !CreateDirectoryRecursive(path)) return false;
  path = UpdaterFolderBelow(root);
  // The recursion also makes the KROUpdater level in between.
  if (!PathExists(path) && !CreateDirectoryRecursive(path)) return false;
  root = path;
  return true;
}

bool GetUpdaterDataFolder(std::string& out) {
  std::string base;
  if (GetKnownFolderPath(KnownFolder::LocalAppData, base, /*create=*/true) &&
      EnsureUpdaterFolder(base)) {
    out = base;
    return true;
  }
  // Without a usable application-data folder the updater still works from the temporary one.
  base.clear();
  if (GetKnownFolderPath(KnownFolder::Temp, base, /*create=*/true) && EnsureUpdaterFolder(base)) {
    out = base;
    return true;
  }
  return false;
}

bool FindUpdaterDataFolder(std::string& out) {
  std::string candidates[2];
  const KnownFolder bases[] = {KnownFolder::LocalAppData, KnownFolder::Temp};
  for (int i = 0; i < 2; ++i) {
    std::string base;
    // The candidate stays empty, which makes the second loop pass over it.
    if (!GetKnownFolderPath(bases[i], base, /*create=*/false)) continue;
    candidates[i] = UpdaterFolderBelow(base);
    if (PathExists(candidates[i])) {
      out = candidates[i];
      return true;
    }
  }
  // Neither folder exists yet, so the first that could be composed wins: application data, or the
  // temporary one when that base cannot be had.
  for (const std::string& candidate : candidates) {
    if (!candidate.empty()) {
      out = candidate;
      return true;
    }
  }
  return false;
}

bool AppendInventoryFolder(std::string& root) {
  root = JoinPath(JoinPath(JoinPath(root, "Novra"), "KROUpdaterInventory"), "1.0");
  return true;
}

bool GetStartupAgentPath(std::string& out) {
  return ComposeUpdaterProgramPath("StartupAgent.exe", out);
}

bool GetNotifierPath(std::string& out) {
  return ComposeUpdaterProgramPath("KRO Updates Notifier.exe", out);
}

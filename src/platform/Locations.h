// The base folders of the machine and the user, and the updater's fixed locations under
// them. Paths are UTF-8 with backslashes. Under Windows the shell's folders; the stand-in
// takes each base folder from an environment variable (see README):
//   TAVRIN_LOCAL_APPDATA     local application data   (default ~/.local/share/tavrin/LocalAppData)
//   TAVRIN_TEMP              temporary folder         (default $TMPDIR or /tmp, with a trailing separator)
//   TAVRIN_COMMON_FILES_X86  common program files     (default ~/.local/share/tavrin/CommonFilesX86)
// As with the shell, a folder is found only when it exists or the lookup may create it.
#pragma once

#include <string>

enum class KnownFolder { LocalAppData, Temp, CommonFilesX86 };

// Shell folder ids of the two shell-backed folders.
constexpr int kFolderLocalAppData = 0x001C;
constexpr int kFolderCommonFilesX86 = 0x002C;
constexpr int kFolderFlagCreate = 0x8000;

bool GetKnownFolderPath(KnownFolder folder, std::string& out, bool create);
bool GetShellFolderPath(int folderId, std::string& out, bool create);
bool GetTempFolderPath(std::string& out, bool create);

bool EnsureUpdaterFolder(std::string& root);
bool GetUpdaterDataFolder(std::string& out);
// The updater data folder found without making anything: the first of the two candidates
// that exists, else the one GetUpdaterDataFolder would make first. False when neither base
// folder can be had.
bool FindUpdaterDataFolder(std::string& out);
bool AppendInventoryFolder(std::string& root);
bool GetStartupAgentPath(std::string& out);
bool GetNotifierPath(std::string& out);

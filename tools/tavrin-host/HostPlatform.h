// What the host needs from the OS: its arguments as UTF-8, its own folder, and a library
// loaded at run time.
#pragma once

#include <string>
#include <vector>

namespace host {

std::vector<std::string> CommandLineArguments(int argc, char** argv);

// The library file name of this platform, and the folder that holds this program.
std::string DefaultLibraryName();
std::string ProgramFolder();
std::string JoinFolder(const std::string& folder, const std::string& name);

// A library loaded at run time; unloaded when the object goes.
class LoadedLibrary {
 public:
  LoadedLibrary() = default;
  ~LoadedLibrary();
  LoadedLibrary(LoadedLibrary&& other) noexcept;
  LoadedLibrary& operator=(LoadedLibrary&& other) noexcept;
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  // False with a readable reason in error.
  bool Load(const std::string& path, std::string& error);
  // Null when the export is missing.
  void* Find(const char* name) const;
  // The version the loaded file carries, read without calling it: the version resource on
  // Windows, the versioned file name (libtavrin.so.10.0.0.1) that the path leads to on Linux.
  // Empty when the file tells none.
  std::string FileVersion() const;

 private:
  void* handle_ = nullptr;
};

}  // namespace host

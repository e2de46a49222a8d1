/*
 * Supplies the host's platform functions on Linux, through the dynamic loader and the /proc file
 * system. ProgramFolder, DefaultLibraryName and JoinFolder together give the path of the library
 * beside the program, and LoadedLibrary opens it. An object owns at most one loader handle: Load
 * and move assignment close the one they replace, and the destructor closes the last.
 */
#include "HostPlatform.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>

#include <algorithm>
#include <unistd.h>

namespace host {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::string DefaultLibraryName() { return "libtavrin.so"; }

std::string ProgramFolder() {
  char self[PATH_MAX];
  // readlink writes no terminator, so the string below is built from the returned length.
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return ".";
  std::string path(self, static_cast<size_t>(length));
  std::string::size_type slash = path.rfind('/');
  // "/opt/app/tavrin-host" gives "/opt/app", without the slash that JoinFolder puts in again.
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string JoinFolder(const std::string& folder, const std::string& name) {
  return folder + "/" + name;
}

LoadedLibrary::~LoadedLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

LoadedLibrary::LoadedLibrary(LoadedLibrary&& other) noexcept : handle_(other.handle_) {
  // Without this both objects would close the same handle.
  other.handle_ = nullptr;
}

LoadedLibrary& LoadedLibrary::operator=(LoadedLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

bool LoadedLibrary::Load(const std::string& path, std::string& error) {
  // A name without a slash would be searched on the library path instead of taken as is.
  std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW: an unresolved symbol is a load error here, not a crash in the middle of a call.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror may return null, which must not be assigned to a std::string.
    const char* reason = dlerror();
    error = reason != nullptr ? reason : "unknown error";
    return false;
  }
  // The old library is closed only after the new one has opened, so a failed Load leaves the
  // object as it was.
  if (handle_ != nullptr) dlclose(handle_);
  handle_ = handle;
  return true;
}

void* LoadedLibrary::Find(const char* name) const {
  return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

std::string LoadedLibrary::FileVersion() const {
  link_map* map = nullptr;
  if (handle_ == nullptr || dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
    return std::string();
  }
  char real[PATH_MAX];
  // Follows symbolic links, so that a plain libtavrin.so leads to the versioned file name behind
  // it.
  if (realpath(map->l_name, real) == nullptr) return std::string();
  const std::string file(real);
  const std::string name = file.substr(file.find_last_of('/') + 1);
  const std::string::size_type so = name.rfind(".so.");
  if (so == std::string::npos) return std::string();
  const std::string version = name.substr(so + 4);
  // Only digits and exactly three dots pass; a name that ends in ".so.1" yields no version.
  const bool numbers = !version.empty() &&
                       version.find_first_not_of("0123456789.") == std::string::npos &&
                       std::count(version.begin(), version.end(), '.') == 3;
  return numbers ? version : std::string();
}

}  // namespace host

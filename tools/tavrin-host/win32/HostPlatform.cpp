/*
 * Supplies the host's platform functions on Windows. Text crosses between the UTF-8 of the host
 * and the wide strings of the system here, so callers deal with std::string alone. LoadedLibrary
 * owns at most one module handle: Load and move assignment free the one they replace, and the
 * destructor frees the last, after which pointers from Find must not be used.
 */
#include "HostPlatform.h"

#include "platform/win32/WindowsHeaders.h"

#include <shellapi.h>

#include <vector>

namespace host {
namespace {

std::string ToUtf8(const wchar_t* text) { return WideToUtf8(platform::FromWide(text)); }

}  // namespace

// The narrow argv is in the ANSI code page; paths may hold any character.
std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  // If the command line cannot be split, the narrow arguments are better than none, though they
  // are then in the ANSI code page and not in UTF-8.
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(ToUtf8(wide[i]));
  // The array and its strings are one block, released by this single call once the strings have
  // been copied.
  LocalFree(wide);
  return args;
}

std::string DefaultLibraryName() { return "Tavrin.dll"; }

std::string ProgramFolder() {
  wchar_t self[MAX_PATH] = {};
  DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::string path = length == 0 ? std::string() : ToUtf8(self);
  // Both separators are looked for, as Windows accepts either in a path.
  std::string::size_type slash = path.find_last_of("\\/");
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string JoinFolder(const std::string& folder, const std::string& name) {
  return folder + "\\" + name;
}

LoadedLibrary::~LoadedLibrary() {
  if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}

LoadedLibrary::LoadedLibrary(LoadedLibrary&& other) noexcept : handle_(other.handle_) {
  // Leaves the source without a handle, so that its destructor does not free the module now owned
  // here.
  other.handle_ = nullptr;
}

LoadedLibrary& LoadedLibrary::operator=(LoadedLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

bool LoadedLibrary::Load(const std::string& path, std::string& error) {
  HMODULE module = LoadLibraryW(platform::AsWide(ToWidePath(path)));
  if (module == nullptr) {
    // Read at once, before another system call can replace the code.
    DWORD code = GetLastError();
    wchar_t* message = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in message, which
    // is why the address of the pointer is passed under a cast. IGNORE_INSERTS leaves placeholders
    // such as %1 alone, since there are no arguments to fill them.
    FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        /*lpSource=*/nullptr, code, /*dwLanguageId=*/0, reinterpret_cast<wchar_t*>(&message), 0,
        /*Arguments=*/nullptr);
    error = "error " + std::to_string(code);
    // Stays null when the system has no text for the code; the error is then the number alone.
    if (message != nullptr) {
      std::string text = ToUtf8(message);
      // System messages usually end in a line break, which would split the host's error line. The
      // result reads like "error 126 (The specified module could not be found.)".
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
      }
      if (!text.empty()) error += " (" + text + ")";
      LocalFree(message);
    }
    return false;
  }
  // Freed only once the new module is in hand, so a failed Load keeps the old one usable.
  if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
  handle_ = module;
  return true;
}

void* LoadedLibrary::Find(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

std::string LoadedLibrary::FileVersion() const {
  if (handle_ == nullptr) return std::string();
  wchar_t file[MAX_PATH] = {};
  // Asks for the path of the module that was really loaded, which the search rules of LoadLibraryW
  // may have chosen.
  if (GetModuleFileNameW(static_cast<HMODULE>(handle_), file, MAX_PATH) == 0) return std::string();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file, &ignored);
  if (size == 0) return std::string();
  std::vector<unsigned char> data(size);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  // The query sets info to a place inside data, so data must outlive it and info is not freed. The
  // length test makes sure that the whole structure is there.
  if (!GetFileVersionInfoW(file, /*dwHandle=*/0, size, data.data()) ||
      !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) ||
      info == nullptr || length < sizeof(VS_FIXEDFILEINFO)) {
    return std::string();
  }
  return std::to_string(HIWORD(info->dwFileVersionMS)) + "." +
         std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(info->dwFileVersionLS)) + "." +
         std::to_string(LOWORD(info->dwFileVersionLS));
}

}  // namespace host

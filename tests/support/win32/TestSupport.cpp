/*
 * Gives the tests their Windows means of handling files, permissions, locks and child processes.
 * Paths and arguments come in as UTF-8 and are widened just before each system call. TempFolder,
 * ReadDenyingHold, UnreadableFile and ChildProcess each hold a resource that their destructors
 * give back. UnreadableFile is built on the others: it starts a ChildProcess that holds the file
 * open, and the two processes signal each other through small files. Hooks that have no
 * counterpart here answer false, or true only when asked for nothing.
 */
#include "support/TestSupport.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "platform/win32/WindowsHeaders.h"

#include <sddl.h>

namespace testsupport {
namespace {

using platform::AsWide;

std::wstring W(const std::string& text) {
  WideString wide = Utf8ToWide(text);
  return std::wstring(wide.begin(), wide.end());
}

std::string Narrow(const wchar_t* text) { return WideToUtf8(platform::FromWide(text)); }

// Quotes one argument the way the C runtime's command-line parser reads it back.
std::wstring Quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  // Counts the backslashes not yet written, since their number in the result depends on what
  // follows them. Before a quote they are doubled and one more escapes the quote, so one backslash
  // and a quote become three backslashes and a quote. Before any other character they stay as they
  // are.
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"')
      quoted.append(backslashes * 2 + 1, L'\\');
    else
      quoted.append(backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

}  // namespace

// Creating the folder is also the test for a free name: CreateDirectoryW fails on one that exists,
// and the next attempt number is tried. Process id and tick count keep test programs that run side
// by side apart. After 1000 failures the constructor throws.
TempFolder::TempFolder() {
  wchar_t temp[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  if (length == 0) throw std::runtime_error("GetTempPathW failed");
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    wchar_t name[64];
    swprintf(name, 64, L"tavrin-test-%lu-%lu-%u", GetCurrentProcessId(), GetTickCount(), attempt);
    std::wstring candidate = std::wstring(temp) + name;
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = Narrow(candidate.c_str());
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

// A program started from the folder (the notifier that a host's last call started) may still
// be running, and Windows keeps a running program's file: the folder is tried again until
// it is gone, for up to five seconds.
TempFolder::~TempFolder() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    // RemoveTree reports nothing, so the look at the attributes decides whether another round is
    // needed.
    RemoveTree(path_);
    if (GetFileAttributesW(W(path_).c_str()) == INVALID_FILE_ATTRIBUTES) return;
    Sleep(50);
  }
}

std::string TempFolder::File(const std::string& name) const { return path_ + "\\" + name; }

// Deletes depth first, because RemoveDirectoryW takes only an empty folder. Whatever cannot be
// deleted is passed over, and its parent folders then stay too. A path that does not exist is no
// error.
void RemoveTree(const std::string& path) {
  std::wstring folder = W(path);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring child = folder + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(Narrow(child.c_str()));
      } else {
        // DeleteFileW refuses a read-only file, so the attributes are cleared first.
        SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(search, &found));
    // The search holds the folder open, so it must be closed before the folder can go.
    FindClose(search);
  }
  RemoveDirectoryW(folder.c_str());
}

// Shares reading, writing and deleting, so a file that another process has open can still be read
// if that process allows it. A file that cannot be opened gives the same empty string as an empty
// one.
std::string ReadFileBytes(const std::string& path) {
  platform::ScopedHandle file(CreateFileW(W(path).c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  std::string bytes;
  if (!file.IsValid()) return bytes;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file.Get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    bytes.append(buffer, got);
  }
  return bytes;
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  platform::ScopedHandle file(CreateFileW(W(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  if (file.IsValid() && !bytes.empty()) {
    WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }
}

// With FILE_APPEND_DATA and no general write access, the system puts each write at the file's
// current end, even when another process has added to it since the opening. A missing file is
// created.
void AppendFileBytes(const std::string& path, const std::string& bytes) {
  platform::ScopedHandle file(CreateFileW(W(path).c_str(), FILE_APPEND_DATA,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  if (file.IsValid() && !bytes.empty()) {
    WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }
}

// The kernel's wait sees the owner dead and hands the mutex over in one step.
bool PauseNamedMutexClaims(void (*pause)()) { return pause == nullptr; }
bool SlowNamedMutexOwnerChecks(uint32_t /*milliseconds*/) { return false; }
uint64_t CurrentThreadTag() { return GetCurrentThreadId(); }
bool AwaitThreadAsleepInKernelWait(uint64_t /*thread*/, std::chrono::milliseconds /*limit*/) {
  return false;
}
// Null hooks ask for nothing and so succeed; a real hook is turned down, which tells the caller
// that the pause will not happen.
bool PauseNamedMutexRemovals(void (*beforeLook)(const std::string&),
                             void (*beforeRemoval)(const std::string&)) {
  return beforeLook == nullptr && beforeRemoval == nullptr;
}

// Moves the modified time by file-time units of 100 nanoseconds, so 10000000 is one second later
// and a negative count goes back.
bool ShiftFileModifiedTime(const std::string& path, int64_t intervals) {
  platform::ScopedHandle file(CreateFileW(W(path).c_str(),
                                          FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, /*hTemplateFile=*/nullptr));
  FILETIME written;
  if (!file.IsValid() || !GetFileTime(file.Get(), nullptr, nullptr, &written)) return false;
  // The two halves are joined so that a carry crosses them: a low half of 0xFFFFFFFF plus 1
  // becomes 0 and raises the high half by one. A negative count wraps around as unsigned and so
  // subtracts.
  uint64_t stamp = (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
  stamp += static_cast<uint64_t>(intervals);
  written.dwLowDateTime = static_cast<DWORD>(stamp);
  written.dwHighDateTime = static_cast<DWORD>(stamp >> 32);
  return SetFileTime(file.Get(), nullptr, nullptr, &written) != FALSE;
}

namespace {

// The attributes that count as permissions here. Others, such as the archive or directory bit, are
// neither reported nor changed.
constexpr DWORD kPermissionAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

}  // namespace

const uint32_t kReadOnlyPermissions = FILE_ATTRIBUTE_READONLY;
const uint32_t kUnusualPermissions = FILE_ATTRIBUTE_HIDDEN;

// A missing file gives 0, the same as a file with none of these attributes.
uint32_t GetFilePermissions(const std::string& path) {
  DWORD attributes = GetFileAttributesW(W(path).c_str());
  return attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes & kPermissionAttributes;
}

bool SetFilePermissions(const std::string& path, uint32_t permissions) {
  DWORD attributes = GetFileAttributesW(W(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  attributes = (attributes & ~kPermissionAttributes) | (permissions & kPermissionAttributes);
  return SetFileAttributesW(W(path).c_str(), attributes) != FALSE;
}

// Returns the owner's SID as text, such as S-1-5-32-544 for the Administrators group, or an empty
// string on failure. The first call only asks for the size. The owner pointer points into the
// descriptor, which must therefore outlive the conversion.
std::string FileOwner(const std::string& path) {
  DWORD size = 0;
  GetFileSecurityW(W(path).c_str(), OWNER_SECURITY_INFORMATION, nullptr, 0, &size);
  std::vector<unsigned char> descriptor(size);
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  wchar_t* text = nullptr;
  if (size == 0 ||
      !GetFileSecurityW(W(path).c_str(), OWNER_SECURITY_INFORMATION, descriptor.data(), size,
                        &size) ||
      !GetSecurityDescriptorOwner(descriptor.data(), &owner, &defaulted) || owner == nullptr ||
      !ConvertSidToStringSidW(owner, &text)) {
    return "";
  }
  std::string shown = Narrow(text);
  // ConvertSidToStringSidW allocates the text, and its caller must free it with LocalFree.
  LocalFree(text);
  return shown;
}

// Flags of 0 make a link to a file, not to a folder. Windows may refuse it to a user without the
// right to create links, which gives false.
bool MakeSymbolicLink(const std::string& link, const std::string& target) {
  return CreateSymbolicLinkW(W(link).c_str(), W(target).c_str(), /*dwFlags=*/0) != FALSE;
}

bool IsSymbolicLink(const std::string& path) {
  DWORD attributes = GetFileAttributesW(W(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// File permissions bind every user on Windows: the tests' own user serves.
BoundUser::BoundUser() {}

bool BoundUser::Own(const std::string&) const { return true; }

int BoundUser::Run(const std::string& program, const std::vector<std::string>& args) const {
  // The temporary ChildProcess lives until Wait has returned, so its destructor finds the program
  // ended and does not kill it.
  return ChildProcess(program, args).Wait();
}

// Sharing only reading makes other attempts to open the file for writing or deleting fail while
// the handle is open. The opening itself fails if someone already has the file open for writing.
WriteDenyingHold::WriteDenyingHold(const std::string& path) {
  HANDLE file = CreateFileW(W(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                            /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            /*hTemplateFile=*/nullptr);
  if (file != INVALID_HANDLE_VALUE) handle_ = file;
  held_ = handle_ != nullptr;
}

// Clearing the handle makes a second call harmless.
void WriteDenyingHold::Release() {
  if (handle_ != nullptr) CloseHandle(handle_);
  handle_ = nullptr;
  held_ = false;
}

ReadDenyingHold::ReadDenyingHold(const std::string& path) {
  // Read sharing is left out, so others can open the file to write or delete but not to read.
  HANDLE file = CreateFileW(W(path).c_str(), GENERIC_READ, FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            /*hTemplateFile=*/nullptr);
  if (file != INVALID_HANDLE_VALUE) handle_ = file;
}

ReadDenyingHold::~ReadDenyingHold() {
  if (handle_ != nullptr) CloseHandle(handle_);
}

// The holder's signals lie beside the file: a test machine's temporary folder may not be
// made yet. Lift removes them.
struct UnreadableFile::Impl {
  std::string held;
  std::string go;
  std::unique_ptr<ChildProcess> holder;
  bool made = false;
};

// The holder is told the file to hold, the signal it makes once it holds it and the signal that
// ends the hold.
UnreadableFile::UnreadableFile(const std::string& path) : impl_(new Impl) {
  impl_->held = path + ".held";
  impl_->go = path + ".go";
  impl_->holder = std::make_unique<ChildProcess>(
      ProgramPath("tavrin_child_prefs"),
      std::vector<std::string>{"deny-read-hold", path, impl_->held, impl_->go});
  // Waits up to 3000 times 5 milliseconds, about 15 seconds, and not at all if the holder never
  // started.
  for (int i = 0; i < 3000 && impl_->holder->Started() && !PathExists(impl_->held); ++i) {
    Sleep(5);
  }
  impl_->made = PathExists(impl_->held);
}

UnreadableFile::~UnreadableFile() {
  Lift();
  delete impl_;
}

bool UnreadableFile::Made() const { return impl_->made; }

bool UnreadableFile::BindsThisProcess() const { return true; }

std::string UnreadableFile::Cause() const {
  return "another process holds it open without read sharing";
}

// Runs once: the holder is reset, so the destructor's call after an earlier Lift returns at once.
// The signal files are removed only after the holder has ended, as it may still need them until
// then.
void UnreadableFile::Lift() {
  if (!impl_->holder) return;
  WriteFileBytes(impl_->go, "go");
  impl_->holder->Wait();
  impl_->holder.reset();
  RemoveFile(impl_->held);
  RemoveFile(impl_->go);
  impl_->made = false;
}

// Looks beside the running test program, whatever the current folder is. The ending is added only
// where it is missing, so tavrin_child_prefs and tavrin_child_prefs.exe give the same path.
std::string ProgramPath(const std::string& name) {
  wchar_t self[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring folder(self, length);
  folder = folder.substr(0, folder.find_last_of(L'\\'));
  std::string program = Narrow(folder.c_str()) + "\\" + name;
  if (program.size() < 4 || program.compare(program.size() - 4, 4, ".exe") != 0) program += ".exe";
  return program;
}

bool CopyProgram(const std::string& from, const std::string& to) {
  return CopyFileW(W(from).c_str(), W(to).c_str(), /*bFailIfExists=*/FALSE) != 0;
}

// The whole command line comes back as one string, not split into arguments.
std::vector<std::string> StartedWith(int, char**) { return {Narrow(GetCommandLineW())}; }

bool PlaysEveryInterleaving() { return false; }

void SetEnvironment(const std::string& name, const std::string& value) {
  // A null value removes the variable, so an empty value means unset here.
  SetEnvironmentVariableW(W(name).c_str(), value.empty() ? nullptr : W(value).c_str());
}

struct ChildProcess::Impl {
  platform::ScopedHandle process;
};

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args)
    : impl_(new Impl) {
  std::wstring commandLine = Quote(W(program));
  for (const auto& arg : args) commandLine += L" " + Quote(W(arg));
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  // CreateProcessW may write into the command line, so it gets the string's own buffer. On failure
  // the process handle stays unset, which Started reports.
  if (CreateProcessW(W(program).c_str(), &commandLine[0], nullptr, nullptr,
                     /*bInheritHandles=*/FALSE, 0, nullptr, nullptr, &startup, &info)) {
    platform::ScopedHandle thread(info.hThread);  // the child's thread is not waited on
    impl_->process.Reset(info.hProcess);
  }
}

ChildProcess::~ChildProcess() {
  // A wait of zero only asks whether the child still runs. TerminateProcess returns before the
  // child is gone, so the second wait makes sure that it has ended.
  if (impl_->process.IsValid() && WaitForSingleObject(impl_->process.Get(), 0) == WAIT_TIMEOUT) {
    TerminateProcess(impl_->process.Get(), 137);
    WaitForSingleObject(impl_->process.Get(), INFINITE);
  }
  delete impl_;
}

bool ChildProcess::Started() const { return impl_->process.IsValid(); }

uint32_t ChildProcess::Id() const {
  return impl_->process.IsValid() ? GetProcessId(impl_->process.Get()) : 0;
}

// The handle stays open afterwards, so a later call gives the same code again.
int ChildProcess::Wait() {
  if (!impl_->process.IsValid()) return -1;
  WaitForSingleObject(impl_->process.Get(), INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(impl_->process.Get(), &code)) return -1;
  return static_cast<int>(code);
}

// False means that the child still runs, and exitCode is then left alone. A child that never
// started gives true at once, with -1.
bool ChildProcess::WaitFor(uint32_t timeoutMilliseconds, int& exitCode) {
  if (impl_->process.IsValid() &&
      WaitForSingleObject(impl_->process.Get(), timeoutMilliseconds) == WAIT_TIMEOUT) {
    return false;
  }
  exitCode = Wait();
  return true;
}

void ChildProcess::Kill() {
  // Does not wait for the end; Wait does, and then gives 137 if this call ended the child.
  if (impl_->process.IsValid()) TerminateProcess(impl_->process.Get(), 137);
}

// Windows documents no call that stops a whole process at once.
bool ChildProcess::Freeze() { return false; }

}  // namespace testsupport

#include "prefs/PrefsWriter.h"

#include <atomic>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/FileReplace.h"
#include "platform/FileSystem.h"
#include "prefs/ConvertValue.h"
#include "prefs/WideStreams.h"
#include "prefs/XMLWriter.h"

namespace vex {

namespace {

// A reader denying writes holds the file only while it reads it, and another program of the
// updater briefly: a save waits for it as long as the preference lock's own time-out.
constexpr std::chrono::milliseconds kInUseWait(3000);
constexpr std::chrono::milliseconds kInUseRetryStep(10);

std::atomic<void (*)(const std::string&)> beforeReplaceHook{nullptr};

platform::ReplaceOutcome ReplaceOnce(const std::string& path, const std::string& bytes) {
  if (auto hook = beforeReplaceHook.load(std::memory_order_acquire)) hook(path);
  return platform::ReplaceFileContents(path, bytes);
}

}  // namespace

void PrefsWriter::SetBeforeReplaceHookForTesting(void (*hook)(const std::string& path)) {
  beforeReplaceHook.store(hook, std::memory_order_release);
}

PrefsWriter::OperationHold::OperationHold(PrefsWriter& document) : lock_(document.lock_) {
  if (lock_ == nullptr || lock_->IsLocked()) return;
  // This thread held no hold, and a failed Lock leaves none, so the lock need not be
  // asked again.
  owned_ = document.LockThenRefresh();
  acquired_ = owned_;
}

PrefsWriter::OperationHold::~OperationHold() { Release(); }

bool PrefsWriter::OperationHold::Release() {
  if (!owned_) return true;
  owned_ = false;
  return lock_->Unlock();
}

PrefsWriter::PrefsWriter(const std::string& filePath, const std::string& root_name)
    : root_(nullptr), rootName_(root_name), lock_(nullptr), loadedTime_(0) {
  path_ = filePath;
  if (!path_.empty()) Load(path_);
}

PrefsWriter::~PrefsWriter() { DiscardTree(); }

void PrefsWriter::DiscardTree() {
  builder_.Discard();
  root_ = nullptr;
}

bool PrefsWriter::SetLockPolicy(LockPolicyInterface* newLock) {
  if (lock_ != nullptr && lock_->IsLocked()) return false;
  lock_ = newLock;
  return true;
}

bool PrefsWriter::LockAndRefresh() {
  if (lock_ == nullptr || lock_->IsLocked()) return RefreshIfChanged();
  return LockThenRefresh();
}

bool PrefsWriter::LockThenRefresh() {
  if (!lock_->Lock()) return false;
  if (!RefreshIfChanged()) {
    lock_->Unlock();
    return false;
  }
  return true;
}

bool PrefsWriter::RefreshIfChanged() {
  int64_t stamp = 0;
  if (GetFileModifiedTime(path_, stamp)) {
    // Any difference counts: local stamps jump back when daylight saving ends. A load that
    // could not read the file is never current, whatever the stamp.
    if (ReadFailed() || static_cast<uint64_t>(stamp) != loadedTime_) Load(path_);
  } else if (FileExists(path_)) {
    // A file whose time cannot be had is still there: only a load tells what it holds.
    Load(path_);
  } else if (loadedTime_ != 0 || ReadFailed()) {
    Reset();
    loadedTime_ = 0;
  }
  return true;
}

void PrefsWriter::Load(const std::string& newPath) {
  OperationHold hold(*this);
  if (!hold.Acquired()) return;
  if (&newPath != &path_) path_ = newPath;
  DiscardTree();
  if (!builder_.Prepare()) return;
  if (path_.empty()) throw std::runtime_error("Prefs file unable to lock file for reading!");
  if (lock_ != nullptr && !lock_->IsLocked()) return;
  if (!builder_.ParseFile(path_)) {
    // A file that could not be read is no empty one and no corrupt one: it stays, and the
    // document has no root until a load reads it.
    if (builder_.ReadFailed()) return;
    // Only a load that took the lock itself may throw away a file that does not parse;
    // otherwise the tree stays as the parser left it, without a root.
    if (hold.Owned() && !readOnly_) {
      RemoveFile(path_);
      Reset();
    }
    return;
  }
  SearchResult<XMLDocumentNode> top;
  top.nodes.push_back(builder_.Document());
  SearchResult<XMLDocumentNode> found = FindChildren(top, rootName_);
  if (found.nodes.empty()) {
    root_ = new XMLDocumentNode(rootName_);
    builder_.Document()->AddChild(root_);
    return;
  }
  root_ = found.nodes.front();
  int64_t stamp = 0;
  if (GetFileModifiedTime(path_, stamp)) loadedTime_ = static_cast<uint64_t>(stamp);
}

std::string PrefsWriter::SerialisedTree() const {
  std::ostringstream out;
  if (builder_.Document() != nullptr) WriteNode(out, builder_.Document());
  return out.str();
}

bool PrefsWriter::WriteInPlace(const std::string& bytes) {
  VEXofstream out(path_, "wb", std::ios::binary);
  if (!out.IsOpen()) return false;
  out.Stream().write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bool written = out.Stream().good();
  return out.Close() && written;
}

bool PrefsWriter::Save() {
  if (readOnly_) return false;
  OperationHold hold(*this);
  if (!hold.Acquired() || path_.empty() || ReadFailed()) return false;
  std::string bytes = SerialisedTree();
  // A file the next load rejects would be deleted by it, with every preference in it: some
  // names that load from another encoding cannot be written back in UTF-8.
  if (!ReaderAccepts(bytes)) return false;
  // Under the lock no other writer is half-way through a save: a new file of a save's
  // naming beside this one belongs to a writer that died before it took the file's place.
  if (lock_ != nullptr) platform::RemoveLeftoverReplacements(path_);
  // A new file replaces the old one in one step, so that a crash mid-save never leaves a
  // truncated file. Where that is refused (another program has the file open, or no new
  // file can be made beside it) the file is written in place. A reader that denies writes
  // refuses both until it closes the file, and is waited for.
  platform::ReplaceOutcome outcome = ReplaceOnce(path_, bytes);
  const auto giveUp = std::chrono::steady_clock::now() + kInUseWait;
  while (outcome == platform::ReplaceOutcome::InUse && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(kInUseRetryStep);
    outcome = ReplaceOnce(path_, bytes);
  }
  if (outcome == platform::ReplaceOutcome::Failed || outcome == platform::ReplaceOutcome::InUse) {
    return false;
  }
  if (outcome == platform::ReplaceOutcome::NotReplaced && !WriteInPlace(bytes)) return false;
  int64_t stamp = 0;
  if (GetFileModifiedTime(path_, stamp)) loadedTime_ = static_cast<uint64_t>(stamp);
  return hold.Release();
}

void PrefsWriter::Reset() {
  OperationHold hold(*this);
  if (!hold.Acquired()) return;
  DiscardTree();
  if (builder_.Prepare()) {
    root_ = new XMLDocumentNode(rootName_);
    builder_.Document()->AddChild(root_);
  }
}

bool PrefsWriter::ResetFile() {
  if (readOnly_) return false;
  OperationHold hold(*this);
  if (!hold.Acquired()) return false;
  if (!RemoveFile(path_)) return false;
  Load(path_);
  return true;
}

XMLDocumentNode* PrefsWriter::FindElement(const std::string& name, bool create) {
  if (root_ == nullptr) return nullptr;
  if (XMLDocumentNode* found = root_->FindFirstChild(name)) return found;
  if (!create) return nullptr;
  auto* element = new XMLDocumentNode(name);
  root_->AddChild(element);
  return element;
}

template <typename T>
bool PrefsWriter::GetConverted(const std::string& name, T& out, T defaultValue) {
  OperationHold hold(*this);
  if (!hold.Acquired() || ReadFailed()) return false;
  XMLDocumentNode* element = FindElement(name, /*create=*/false);
  std::string text = element != nullptr ? element->GetText() : std::string();
  if (text.empty()) {
    out = defaultValue;
    return true;
  }
  return ConvertValue(text, out);
}

bool PrefsWriter::GetValue(const std::string& name, bool& out, bool defaultValue) {
  return GetConverted(name, out, defaultValue);
}
bool PrefsWriter::GetValue(const std::string& name, int& out, int defaultValue) {
  return GetConverted(name, out, defaultValue);
}
bool PrefsWriter::GetValue(const std::string& name, unsigned long& out,
                           unsigned long defaultValue) {
  return GetConverted(name, out, defaultValue);
}

bool PrefsWriter::GetValue(const std::string& name, std::string& out,
                           const std::string& defaultValue) {
  OperationHold hold(*this);
  if (!hold.Acquired() || ReadFailed()) return false;
  XMLDocumentNode* element = FindElement(name, /*create=*/false);
  std::string text = element != nullptr ? element->GetText() : std::string();
  out = text.empty() ? defaultValue : text;
  return true;
}

bool PrefsWriter::SetText(const std::string& name, const std::string& text) {
  OperationHold hold(*this);
  if (!hold.Acquired()) return false;
  XMLDocumentNode* element = FindElement(name, /*create=*/true);
  if (element == nullptr) return false;
  element->SetText(text);
  return Save();
}

template <typename T>
bool PrefsWriter::SetConverted(const std::string& name, T value) {
  std::string text;
  if (!ConvertValue(value, text)) return false;
  return SetText(name, text);
}

bool PrefsWriter::SetValue(const std::string& name, bool value) {
  return SetConverted(name, value);
}
bool PrefsWriter::SetValue(const std::string& name, int value) { return SetConverted(name, value); }
bool PrefsWriter::SetValue(const std::string& name, unsigned long value) {
  return SetConverted(name, value);
}

bool PrefsWriter::SetValue(const std::string& name, const std::string& value) {
  // A text the next load could not read back would make that load discard the file.
  if (!IsStorableText(value)) return false;
  return SetText(name, value);
}

bool PrefsWriter::LookupElement(const std::string& name, XMLDocumentNode*& element) {
  OperationHold hold(*this);
  if (!hold.Acquired()) return false;
  element = FindElement(name, /*create=*/false);
  return element != nullptr;
}

bool PrefsWriter::ReplaceElement(const std::string& name, XMLDocumentNode* newElement) {
  std::unique_ptr<XMLDocumentNode> replacement(newElement);
  if (root_ == nullptr) return false;
  OperationHold hold(*this);
  if (!hold.Acquired() || root_ == nullptr) return false;
  XMLDocumentNode* existing = FindElement(name, /*create=*/false);
  if (existing != nullptr && !root_->RemoveChild(existing)) return false;
  root_->AddChild(replacement.release());
  return Save();
}

}  // namespace vex

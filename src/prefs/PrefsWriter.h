// A preference file held in memory as an element tree under one root element, loaded and
// saved whole, reloaded when another program changed it, and guarded by an attached
// cross-process lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "prefs/ExpatDOMBuilder.h"
#include "prefs/ResourceLocker.h"
#include "prefs/XMLDocumentNode.h"

namespace vex {

template <typename T>
class BasicPref;
template <typename K, typename V>
class MapPref;

// An item of a document, of any of the types a preference file holds.
using PrefItem = std::variant<BasicPref<bool>*, BasicPref<int>*, BasicPref<unsigned long>*,
                              BasicPref<std::string>*, MapPref<std::string, bool>*,
                              MapPref<std::string, std::string>*>;

class PrefsWriter {
 public:
  PrefsWriter(const std::string& path, const std::string& rootName);
  virtual ~PrefsWriter();
  PrefsWriter(const PrefsWriter&) = delete;
  PrefsWriter& operator=(const PrefsWriter&) = delete;

  // From now on the file is only read: Save and ResetFile are refused, and a file that
  // does not parse is never removed.
  void MakeReadOnly() { readOnly_ = true; }
  bool IsReadOnly() const { return readOnly_; }

  // Refused while the calling thread holds the attached lock.
  bool SetLockPolicy(LockPolicyInterface* lock);
  LockPolicyInterface* GetLockPolicy() const { return lock_; }

  // Takes a hold unless this thread has one, then reloads the file if it changed. A caller
  // grouping several operations in one hold ends it with GetLockPolicy()->Unlock().
  bool LockAndRefresh();
  // Reloads when the file's last-write time differs from the one loaded, or the last load
  // could not read it; resets when the file is gone. Always true.
  bool RefreshIfChanged();

  void Load(const std::string& path);
  // Writes the whole tree to a new file beside the old one and puts it in the old one's
  // place in one step; writes in place only where the OS refuses the replacement. Refuses
  // bytes that the next load would reject. While a reader has the file open denying writes
  // the save tries again, for as long as a hold of the lock is waited for; false when the
  // file never took the bytes, which then holds what it held.
  bool Save();
  // Called before each attempt of a save to put its bytes in the file's place: the first and
  // each one after a reader denied writes. nullptr removes it; does nothing unless called.
  static void SetBeforeReplaceHookForTesting(void (*hook)(const std::string& path));
  void Reset();
  bool ResetFile();
  // The first child of the root with that name; made at the end of the root when asked.
  XMLDocumentNode* FindElement(const std::string& name, bool create);

  // Reads give the default for a missing element or an empty text.
  bool GetValue(const std::string& name, bool& out, bool defaultValue);
  bool GetValue(const std::string& name, int& out, int defaultValue);
  bool GetValue(const std::string& name, unsigned long& out, unsigned long defaultValue);
  bool GetValue(const std::string& name, std::string& out, const std::string& defaultValue);
  bool SetValue(const std::string& name, bool value);
  bool SetValue(const std::string& name, int value);
  bool SetValue(const std::string& name, unsigned long value);
  // Refuses a text that the file could not give back (see IsStorableText).
  bool SetValue(const std::string& name, const std::string& value);
  bool LookupElement(const std::string& name, XMLDocumentNode*& element);
  // Takes ownership of newElement: it replaces the root's child of that name, at the end
  // of the root's children, and the file is saved. Destroyed if it cannot be placed.
  bool ReplaceElement(const std::string& name, XMLDocumentNode* newElement);

  // The items built for this document, in the order they were built: what tools and tests
  // walk to see every key.
  const std::vector<PrefItem>& GetItems() const { return items_; }
  void AddItem(PrefItem item) { items_.push_back(item); }

  XMLDocumentNode* GetRoot() const { return root_; }
  // The file is there but the last load could not read it: there is no root, every read and
  // write fails, and nothing is saved, until a load reads it.
  bool ReadFailed() const { return builder_.ReadFailed(); }
  XMLDocumentNode* GetDocument() const { return builder_.Document(); }
  const std::string& GetPath() const { return path_; }
  uint64_t GetLoadedTime() const { return loadedTime_; }

  // The hold of one operation: takes the lock (refreshing) unless this thread already
  // holds it, and ends exactly the hold it took, on every exit.
  class OperationHold {
   public:
    explicit OperationHold(PrefsWriter& document);
    ~OperationHold();
    OperationHold(const OperationHold&) = delete;
    OperationHold& operator=(const OperationHold&) = delete;

    // False when a lock is attached and this thread could not get it.
    bool Acquired() const { return acquired_; }
    bool Owned() const { return owned_; }
    // Ends an owned hold now; the result of its Unlock, or true when none was owned.
    bool Release();

   private:
    LockPolicyInterface* lock_;
    bool owned_ = false;
    bool acquired_ = true;
  };

 private:
  template <typename T>
  bool GetConverted(const std::string& name, T& out, T defaultValue);
  template <typename T>
  bool SetConverted(const std::string& name, T value);
  bool SetText(const std::string& name, const std::string& text);
  // Takes a hold of the attached lock, which this thread does not hold, and refreshes.
  bool LockThenRefresh();
  std::string SerialisedTree() const;
  bool WriteInPlace(const std::string& bytes);
  void DiscardTree();

  ExpatDOMBuilder<XMLDocumentNode> builder_;
  XMLDocumentNode* root_;
  std::string path_;
  std::string rootName_;
  LockPolicyInterface* lock_;
  uint64_t loadedTime_;
  bool readOnly_ = false;
  std::vector<PrefItem> items_;
};

}  // namespace vex

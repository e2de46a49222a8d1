// Typed preference items: each reads and writes one element under the root of its
// owner's document, with no cached copy, every operation in one hold of the owner's lock.
#pragma once

#include <map>
#include <string>

#include "prefs/PrefsWriter.h"

namespace vex {

template <typename T>
class BasicPref {
 public:
  // An item of owner's document, which lists it among its items.
  BasicPref(PrefsWriter& owner, const std::string& name, const T& defaultValue)
      : BasicPref(name, defaultValue) {
    owner_ = &owner;
    owner.AddItem(this);
  }
  // An item of no document until SetOwner gives it one; every operation fails meanwhile.
  BasicPref(const std::string& name, const T& defaultValue)
      : owner_(nullptr), prefName_(name), defaultValue_(defaultValue) {}
  virtual ~BasicPref() = default;

  virtual bool Get(T& out) {
    return owner_ != nullptr && owner_->GetValue(prefName_, out, defaultValue_);
  }
  virtual bool Set(T value) { return owner_ != nullptr && owner_->SetValue(prefName_, value); }
  virtual bool IsDefault(T value) { return value == defaultValue_; }
  const T& GetDefault() const { return defaultValue_; }

  void SetOwner(PrefsWriter* writer) { owner_ = writer; }
  PrefsWriter* GetOwner() const { return owner_; }
  const std::string& GetName() const { return prefName_; }

 private:
  PrefsWriter* owner_;
  std::string prefName_;
  T defaultValue_;
};

template <typename K, typename V>
class MapPref;

// Stored as one "MapPrefEntry" child per entry, in key order, the key in "MapPrefKey".
template <typename V>
class MapPref<std::string, V> {
 public:
  MapPref(PrefsWriter& owner, const std::string& name) : MapPref(name) {
    owner_ = &owner;
    owner.AddItem(this);
  }
  explicit MapPref(const std::string& name) : owner_(nullptr), prefName_(name) {}
  virtual ~MapPref() = default;

  virtual bool Get(std::map<std::string, V>& out);
  // Refuses a map whose keys or texts the file could not give back, changing nothing.
  virtual bool Set(const std::map<std::string, V>& map);

  void SetOwner(PrefsWriter* writer) { owner_ = writer; }
  PrefsWriter* GetOwner() const { return owner_; }
  const std::string& GetName() const { return prefName_; }

 private:
  PrefsWriter* owner_;
  std::string prefName_;
};

extern template class MapPref<std::string, std::string>;
extern template class MapPref<std::string, bool>;

}  // namespace vex

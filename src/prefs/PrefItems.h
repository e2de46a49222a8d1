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
  BasicPref(const std::string& name, const T& defaultValue)
      : owner(nullptr), prefName(name), defaultValue(defaultValue) {}
  virtual ~BasicPref() = default;

  virtual bool Get(T& out) {
    return owner != nullptr && owner->GetValue(prefName, out, defaultValue);
  }
  virtual bool Set(T value) { return owner != nullptr && owner->SetValue(prefName, value); }
  virtual bool IsDefault(T value) { return value == defaultValue; }
  const T& GetDefault() const { return defaultValue; }

  void SetOwner(PrefsWriter* writer) { owner = writer; }
  const std::string& GetName() const { return prefName; }

 private:
  PrefsWriter* owner;
  std::string prefName;
  T defaultValue;
};

template <typename K, typename V>
class MapPref;

// Stored as one "MapPrefEntry" child per entry, in key order, the key in "MapPrefKey".
template <typename V>
class MapPref<std::string, V> {
 public:
  explicit MapPref(const std::string& name) : owner(nullptr), prefName(name) {}
  virtual ~MapPref() = default;

  virtual bool Get(std::map<std::string, V>& out);
  // Refuses a map whose keys or texts the file could not give back, changing nothing.
  virtual bool Set(const std::map<std::string, V>& map);

  void SetOwner(PrefsWriter* writer) { owner = writer; }
  const std::string& GetName() const { return prefName; }

 private:
  PrefsWriter* owner;
  std::string prefName;
};

extern template class MapPref<std::string, std::string>;
extern template class MapPref<std::string, bool>;

}  // namespace vex

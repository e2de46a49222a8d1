// A preference document under fuzz-chosen typed writes: every value a write accepted reads
// back equal, at once and from the saved file in a document that loads it afresh.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "FuzzCheck.h"
#include "platform/FileSystem.h"
#include "prefs/PrefItems.h"
#include "prefs/PrefsWriter.h"
#include "prefs/ResourceLocker.h"
#include "support/TestSupport.h"

namespace {

// Stands for "no value" in text reads: a read that returns it can be told apart from one that
// returns an empty string.
constexpr char kDefault[] = "<default>";
constexpr uint32_t kLockTimeoutMs = 3000;

// The numbers matter: each becomes the last character of a key, so an Int key ends in "_1" and a
// TextMap key in "_4", and keys of different kinds cannot collide. kCount is no kind; it only
// bounds the draw and must stay last.
enum class Kind { Bool, Int, Unsigned, Text, TextMap, BoolMap, kCount };

// One typed value to write and later compare. Only the member that matches kind is drawn; the
// others keep their initial values.
struct Value {
  Kind kind = Kind::Bool;
  bool flag = false;
  int number = 0;
  unsigned long count = 0;
  std::string text;
  std::map<std::string, std::string> texts;
  std::map<std::string, bool> flags;
};

// Element names of the shape the library's keys have, so that the file stays XML.
std::string ConsumeKey(FuzzedDataProvider& input) {
  static const char kFirst[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_";
  static const char kRest[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_0123456789.-";
  // sizeof counts the closing NUL, so the last usable index is sizeof - 2: kFirst has 53
  // characters, its sizeof is 54, and index 52 is the underscore.
  std::string key(1, kFirst[input.ConsumeIntegralInRange<std::size_t>(0, sizeof kFirst - 2)]);
  std::size_t length = input.ConsumeIntegralInRange<std::size_t>(0, 12);
  for (std::size_t i = 0; i < length; ++i) {
    key += kRest[input.ConsumeIntegralInRange<std::size_t>(0, sizeof kRest - 2)];
  }
  return key;
}

Value ConsumeValue(FuzzedDataProvider& input) {
  Value value;
  value.kind =
      static_cast<Kind>(input.ConsumeIntegralInRange<int>(0, static_cast<int>(Kind::kCount) - 1));
  // Drawn for every kind, though only the maps use it. Repeated keys overwrite each other, so a
  // map may end up with fewer entries.
  std::size_t entries = input.ConsumeIntegralInRange<std::size_t>(0, 4);
  switch (value.kind) {
    case Kind::Bool:
      value.flag = input.ConsumeBool();
      break;
    case Kind::Int:
      value.number = input.ConsumeIntegral<int>();
      break;
    case Kind::Unsigned:
      value.count = input.ConsumeIntegral<unsigned long>();
      break;
    case Kind::Text:
      value.text = input.ConsumeRandomLengthString(64);
      break;
    case Kind::TextMap:
      for (std::size_t i = 0; i < entries; ++i) {
        // The key is drawn in a statement of its own, which fixes that its bytes are taken before
        // those of the value.
        std::string key = input.ConsumeRandomLengthString(16);
        value.texts[key] = input.ConsumeRandomLengthString(32);
      }
      break;
    case Kind::BoolMap:
      for (std::size_t i = 0; i < entries; ++i) {
        std::string key = input.ConsumeRandomLengthString(16);
        value.flags[key] = input.ConsumeBool();
      }
      break;
    case Kind::kCount:
      break;
  }
  return value;
}

// Returns whether the document accepted the write. Maps go through a temporary item bound to the
// document, scalars straight to SetValue.
bool Set(vex::PrefsWriter& document, const std::string& key, const Value& value) {
  switch (value.kind) {
    case Kind::Bool:
      return document.SetValue(key, value.flag);
    case Kind::Int:
      return document.SetValue(key, value.number);
    case Kind::Unsigned:
      return document.SetValue(key, value.count);
    case Kind::Text:
      return document.SetValue(key, value.text);
    case Kind::TextMap: {
      vex::MapPref<std::string, std::string> pref(key);
      pref.SetOwner(&document);
      return pref.Set(value.texts);
    }
    case Kind::BoolMap: {
      vex::MapPref<std::string, bool> pref(key);
      pref.SetOwner(&document);
      return pref.Set(value.flags);
    }
    case Kind::kCount:
      break;
  }
  return false;
}

// Reads the key as the value's kind; the defaults differ from every value written.
bool ReadsBack(vex::PrefsWriter& document, const std::string& key, const Value& value) {
  switch (value.kind) {
    case Kind::Bool: {
      bool out = !value.flag;
      return document.GetValue(key, out, !value.flag) && out == value.flag;
    }
    case Kind::Int: {
      // The complement can never equal the number (5 gives -6), so neither a fallback to the
      // default nor an untouched out passes.
      int out = ~value.number;
      return document.GetValue(key, out, ~value.number) && out == value.number;
    }
    case Kind::Unsigned: {
      unsigned long out = ~value.count;
      return document.GetValue(key, out, ~value.count) && out == value.count;
    }
    case Kind::Text: {
      std::string out;
      // An empty text is no value: the read gives the default.
      std::string expected = value.text.empty() ? kDefault : value.text;
      return document.GetValue(key, out, kDefault) && out == expected;
    }
    case Kind::TextMap: {
      vex::MapPref<std::string, std::string> pref(key);
      pref.SetOwner(&document);
      // There is no default here: for an empty map the comparison holds from the start, and only
      // the result of Get can fail.
      std::map<std::string, std::string> out;
      return pref.Get(out) && out == value.texts;
    }
    case Kind::BoolMap: {
      vex::MapPref<std::string, bool> pref(key);
      pref.SetOwner(&document);
      std::map<std::string, bool> out;
      return pref.Get(out) && out == value.flags;
    }
    case Kind::kCount:
      break;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static testsupport::TempFolder folder;
  static const std::string path = folder.File("NovraUpdaterPrefs.dat");
  static vex::ResourceLocker lock(path, kLockTimeoutMs);
  // The path is shared by all inputs of the process, so the file goes first; otherwise keys left
  // by an earlier input could affect this one.
  RemoveFile(path);

  FuzzedDataProvider input(data, size);
  std::map<std::string, Value> written;
  {
    // This document is gone before the reload below, so the second round of checks cannot lean on
    // its in-memory state.
    vex::PrefsWriter document(path, "NovraUpdaterPrefs");
    document.SetLockPolicy(&lock);
    for (int operations = 0; operations < 16 && input.remaining_bytes() > 0; ++operations) {
      // The value comes before the key because the key's suffix needs its kind.
      Value value = ConsumeValue(input);
      // Each key keeps one kind, as the library's keys do.
      std::string key = ConsumeKey(input) + "_" + std::to_string(static_cast<int>(value.kind));
      // A refused write is no failure. An earlier accepted value of the same key stays in written,
      // so the reload check expects the refusal to have left it intact.
      if (!Set(document, key, value)) continue;
      FUZZ_CHECK(ReadsBack(document, key, value));
      // A key drawn again replaces its entry: the last accepted write is the one the file must
      // hold.
      written[key] = value;
    }
  }
  vex::PrefsWriter reloaded(path, "NovraUpdaterPrefs");
  reloaded.SetLockPolicy(&lock);
  for (const auto& [key, value] : written) FUZZ_CHECK(ReadsBack(reloaded, key, value));
  return 0;
}

/*
 * Stores a whole map as one element of the owner's document, with a child per entry. Get converts
 * the children back into a map, while Set builds a detached element and passes it to
 * ReplaceElement, which saves the file. Overloads picked by value type convert each entry.
 */
#include "prefs/PrefItems.h"

#include <memory>

#include "prefs/ConvertValue.h"

namespace vex {
namespace {

bool EntryText(const std::string& value, std::string& text) {
  text = value;
  return IsStorableText(text);
}
bool EntryText(bool value, std::string& text) { return ConvertValue(value, text); }

bool EntryValue(const std::string& text, std::string& value) {
  value = text;
  return true;
}
bool EntryValue(const std::string& text, bool& value) { return ConvertValue(text, value); }

}  // namespace

template <typename V>
bool MapPref<std::string, V>::Get(std::map<std::string, V>& out) {
  out.clear();
  if (owner_ == nullptr) return true;
  PrefsWriter::OperationHold hold(*owner_);
  if (!hold.Acquired()) return true;
  if (owner_->ReadFailed()) return false;
  XMLDocumentNode* element = owner_->FindElement(prefName_, /*create=*/false);
  if (element == nullptr) return true;
  for (XMLDocumentNode* entry : element->GetChildren()) {
    std::string key;
    V value;
    // One entry without a key or with an unconvertible value fails the whole read, so no partial
    // map is returned.
    if (!entry->FindAttribute("MapPrefKey", key) || !EntryValue(entry->GetText(), value)) {
      out.clear();
      return false;
    }
    // If two entries share a key, the later one wins.
    out[key] = value;
  }
  return true;
}

template <typename V>
bool MapPref<std::string, V>::Set(const std::map<std::string, V>& map) {
  if (owner_ == nullptr) return false;
  PrefsWriter::OperationHold hold(*owner_);
  if (!hold.Acquired()) return false;
  std::unique_ptr<XMLDocumentNode> element(new XMLDocumentNode(prefName_));
  for (const auto& entry : map) {
    std::string text;
    // Returning here frees the half-built element, with the document's tree still untouched.
    if (!IsStorableText(entry.first) || !EntryText(entry.second, text)) return false;
    auto* child = new XMLDocumentNode("MapPrefEntry");
    element->AddChild(child);
    child->SetAttribute("MapPrefKey", entry.first);
    child->SetText(text);
  }
  // ReplaceElement owns the element from here, even when it fails.
  return owner_->ReplaceElement(prefName_, element.release());
}

// The template bodies are visible only here, so another value type needs its own instantiation and
// conversion overloads.
template class MapPref<std::string, std::string>;
template class MapPref<std::string, bool>;

}  // namespace vex

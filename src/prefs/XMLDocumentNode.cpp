#include "prefs/XMLDocumentNode.h"

#include <algorithm>

#include "prefs/ConvertValue.h"

namespace vex {

XMLDocumentNode::XMLDocumentNode() : isDocument_(true) {}

XMLDocumentNode::XMLDocumentNode(const std::string& name) : name_(name), isDocument_(false) {}

XMLDocumentNode::~XMLDocumentNode() {
  text_.clear();
  attributes_.clear();
  // Without recursion, so that a tree of any depth is destroyed with a small stack: each
  // node hands its children over before it goes, in the order a recursive walk would take.
  std::vector<XMLDocumentNode*> pending(children_.rbegin(), children_.rend());
  children_.clear();
  while (!pending.empty()) {
    XMLDocumentNode* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    pending.insert(pending.end(), node->children_.rbegin(), node->children_.rend());
    node->children_.clear();
    delete node;
  }
}

void XMLDocumentNode::SetText(const std::string& value) {
  if (&value != &text_) text_ = value;
}

void XMLDocumentNode::AppendText(const std::string& value) { text_ += value; }

void XMLDocumentNode::SetAttribute(const std::string& attributeName, const std::string& value) {
  if (isDocument_ && attributeName == "version") {
    version_ = value;
    return;
  }
  attributes_[attributeName] = value;
}

void XMLDocumentNode::AddChild(XMLDocumentNode* node) {
  if (node != nullptr) children_.push_back(node);
}

bool XMLDocumentNode::RemoveChild(XMLDocumentNode* node) {
  auto found = std::find(children_.begin(), children_.end(), node);
  if (node == nullptr || found == children_.end()) return false;
  children_.erase(found);
  delete node;
  return true;
}

void XMLDocumentNode::Reserved() {}

std::string XMLDocumentNode::GetText() const { return text_; }

std::string XMLDocumentNode::GetName() const { return name_; }

std::vector<std::pair<std::string, std::string>> XMLDocumentNode::GetAttributes() const {
  return std::vector<std::pair<std::string, std::string>>(attributes_.begin(), attributes_.end());
}

bool XMLDocumentNode::FindAttribute(const std::string& attributeName, std::string& value) const {
  auto found = attributes_.find(attributeName);
  if (found == attributes_.end()) return false;
  value = found->second;
  return true;
}

namespace {

// A child matches when its name, read as one word of text, is the sought name. Such a
// word is never empty and has no blanks, and only a longer name with blanks reads as
// another word, so the text conversion is needed for those names alone.
bool CanBeSought(const std::string& name) { return !name.empty() && !HasBlank(name); }

// A longer name with blanks, read as a word. A function of its own: a search passes most
// children on their length alone, without the cost of this case's text.
bool NameWithBlanksIsWord(const std::string& childName, const std::string& word) {
  if (!HasBlank(childName)) return false;
  std::string read;
  return ConvertValue(childName, read) && read == word;
}

inline bool NameIsWord(const std::string& childName, const std::string& word) {
  // The names of one file often share their start ("Preference21", "Preference22"), so the
  // last characters, which tell most of them apart, are compared first. A sought name is
  // never empty.
  if (childName.size() == word.size()) {
    return childName.back() == word.back() && childName == word;
  }
  return childName.size() > word.size() && NameWithBlanksIsWord(childName, word);
}

}  // namespace

XMLDocumentNode* XMLDocumentNode::FindFirstChild(const std::string& sought) const {
  if (!CanBeSought(sought)) return nullptr;
  for (XMLDocumentNode* child : children_) {
    if (child != nullptr && NameIsWord(child->name_, sought)) return child;
  }
  return nullptr;
}

SearchResult<XMLDocumentNode> FindChildren(const SearchResult<XMLDocumentNode>& from,
                                           const std::string& name) {
  SearchResult<XMLDocumentNode> result;
  if (!CanBeSought(name)) return result;
  for (XMLDocumentNode* parent : from.nodes) {
    if (parent == nullptr) continue;
    for (XMLDocumentNode* child : parent->children_) {
      if (child != nullptr && NameIsWord(child->name_, name)) result.nodes.push_back(child);
    }
  }
  return result;
}

}  // namespace vex

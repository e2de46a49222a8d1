#include "prefs/XMLDocumentNode.h"

#include <algorithm>

#include "prefs/ConvertValue.h"

namespace vex {

namespace {

// A name's length, whether it has blanks and its last character, in one word: a search
// tells most names of one file apart in one comparison of these.
constexpr uint64_t kHasBlank = 0x100;

uint64_t SizeAndLast(const std::string& name) {
  const uint64_t last = name.empty() ? 0 : static_cast<unsigned char>(name.back());
  return (static_cast<uint64_t>(name.size()) << 9) | last;
}

uint64_t NameKey(const std::string& name) {
  return SizeAndLast(name) | (HasBlank(name) ? kHasBlank : 0);
}

std::size_t NameSize(uint64_t key) { return static_cast<std::size_t>(key >> 9); }

// A longer name with blanks, read as a word. A function of its own: a search passes most
// children on their length alone, without the cost of this case's text.
bool NameWithBlanksIsWord(const std::string& childName, const std::string& word) {
  std::string read;
  return ConvertValue(childName, read) && read == word;
}

}  // namespace

XMLDocumentNode::XMLDocumentNode() : isDocument_(true) {}

XMLDocumentNode::XMLDocumentNode(const std::string& name) : name_(name), isDocument_(false) {}

XMLDocumentNode::~XMLDocumentNode() {
  text_.clear();
  attributes_.clear();
  // Without recursion, so that a tree of any depth is destroyed with a small stack: each
  // node hands its children over before it goes, in the order a recursive walk would take.
  std::vector<XMLDocumentNode*> pending;
  pending.reserve(children_.size());
  for (auto child = children_.rbegin(); child != children_.rend(); ++child) {
    pending.push_back(child->node);
  }
  children_.clear();
  while (!pending.empty()) {
    XMLDocumentNode* node = pending.back();
    pending.pop_back();
    for (auto child = node->children_.rbegin(); child != node->children_.rend(); ++child) {
      pending.push_back(child->node);
    }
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
  if (node != nullptr) children_.push_back({node, NameKey(node->name_)});
}

bool XMLDocumentNode::RemoveChild(XMLDocumentNode* node) {
  auto found = std::find_if(children_.begin(), children_.end(),
                            [node](const Child& child) { return child.node == node; });
  if (node == nullptr || found == children_.end()) return false;
  children_.erase(found);
  delete node;
  return true;
}

void XMLDocumentNode::Reserved() {}

std::vector<XMLDocumentNode*> XMLDocumentNode::GetChildren() const {
  std::vector<XMLDocumentNode*> nodes;
  nodes.reserve(children_.size());
  for (const Child& child : children_) nodes.push_back(child.node);
  return nodes;
}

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

std::size_t XMLDocumentNode::NextChildNamed(std::size_t start, const std::string& word) const {
  // A child matches when its name, read as one word of text, is the word. Only a longer name
  // with blanks reads as another word, so only those need the text conversion. The key sought
  // is that of the word as a name without blanks: a name that is the word itself has blanks
  // only when the word has them, and such a word matches nothing.
  // The names of one file often share their start ("Preference21", "Preference22"): a name's
  // length and last character tell most of them apart in one comparison.
  const uint64_t wanted = SizeAndLast(word);
  const Child* children = children_.data();
  const std::size_t count = children_.size();
  for (std::size_t i = start; i < count; ++i) {
    const uint64_t key = children[i].nameKey;
    if (key == wanted) {
      if (children[i].node->name_ == word) return i;
    } else if ((key & kHasBlank) != 0 && NameSize(key) > word.size() &&
               NameWithBlanksIsWord(children[i].node->name_, word)) {
      return i;
    }
  }
  return count;
}

XMLDocumentNode* XMLDocumentNode::FindFirstChild(const std::string& sought) const {
  if (sought.empty()) return nullptr;
  std::size_t found = NextChildNamed(0, sought);
  return found < children_.size() ? children_[found].node : nullptr;
}

SearchResult<XMLDocumentNode> FindChildren(const SearchResult<XMLDocumentNode>& from,
                                           const std::string& name) {
  SearchResult<XMLDocumentNode> result;
  if (name.empty()) return result;
  for (XMLDocumentNode* parent : from.nodes) {
    if (parent == nullptr) continue;
    const std::size_t count = parent->children_.size();
    for (std::size_t i = parent->NextChildNamed(0, name); i < count;
         i = parent->NextChildNamed(i + 1, name)) {
      result.nodes.push_back(parent->children_[i].node);
    }
  }
  return result;
}

}  // namespace vex

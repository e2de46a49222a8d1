// The in-memory form of a preference file: a document node whose children are the top
// elements; each element has a name, attributes, one text and child elements.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vex {

template <typename Node>
class SearchResult;
class XMLDocumentNode;
SearchResult<XMLDocumentNode> FindChildren(const SearchResult<XMLDocumentNode>& from,
                                           const std::string& name);

class XMLDocumentNode {
 public:
  XMLDocumentNode();                                  // the document node
  explicit XMLDocumentNode(const std::string& name);  // an element
  virtual ~XMLDocumentNode();
  XMLDocumentNode(const XMLDocumentNode&) = delete;
  XMLDocumentNode& operator=(const XMLDocumentNode&) = delete;

  virtual void SetText(const std::string& text);
  virtual void AppendText(const std::string& text);
  // The parser's pieces of text, appended where they are without a string of their own.
  void AppendText(const char* data, std::size_t length) { text_.append(data, length); }
  // On the document node "version" sets the declared version instead of an attribute.
  virtual void SetAttribute(const std::string& name, const std::string& value);
  // Takes ownership; null is ignored.
  virtual void AddChild(XMLDocumentNode* node);
  // Destroys the child that is this very node; false when it is not a child.
  virtual bool RemoveChild(XMLDocumentNode* node);
  // Kept so that the operations after it keep their places in the table; does nothing.
  virtual void Reserved();
  virtual std::string GetText() const;
  virtual std::string GetName() const;
  virtual std::vector<std::pair<std::string, std::string>> GetAttributes() const;

  std::vector<XMLDocumentNode*> GetChildren() const { return children_; }
  std::string GetVersion() const { return version_; }
  bool IsDocument() const { return isDocument_; }
  bool FindAttribute(const std::string& name, std::string& value) const;
  // The first child that FindChildren finds for this name, or null; the lookup behind
  // every preference operation, so it looks at the names where they are.
  XMLDocumentNode* FindFirstChild(const std::string& name) const;

 private:
  friend SearchResult<XMLDocumentNode> FindChildren(const SearchResult<XMLDocumentNode>& from,
                                                    const std::string& name);

  std::string version_;
  std::map<std::string, std::string> attributes_;
  std::vector<XMLDocumentNode*> children_;
  std::string text_;
  std::string name_;
  bool isDocument_;
};

template <typename Node>
class SearchResult {
 public:
  virtual ~SearchResult() = default;
  std::vector<Node*> nodes;  // not owned
};

// The children of every node of from whose tag name is name, in document order.
SearchResult<XMLDocumentNode> FindChildren(const SearchResult<XMLDocumentNode>& from,
                                           const std::string& name);

}  // namespace vex

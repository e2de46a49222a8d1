// Builds the element tree of a preference file with Expat, reading the file in 1024-byte
// chunks straight into Expat's own buffers.
#pragma once

#include <expat.h>

#include <deque>
#include <istream>
#include <memory>
#include <string>

#include "prefs/XMLDocumentNode.h"

namespace vex {

template <typename Node>
class ExpatDOMBuilder {
 public:
  ExpatDOMBuilder();
  virtual ~ExpatDOMBuilder();
  ExpatDOMBuilder(const ExpatDOMBuilder&) = delete;
  ExpatDOMBuilder& operator=(const ExpatDOMBuilder&) = delete;

  // Discards any earlier tree and makes a parser and a fresh document node.
  bool Prepare();
  // A missing or empty file leaves the prepared document and succeeds. False for a parse
  // error or a refused buffer, with the tree built up to it, and for a file that exists but
  // cannot be opened, sized or read to its end (ReadFailed).
  bool ParseFile(const std::string& path);
  // Whether the last ParseFile failed to read the file; what it built then is no content.
  bool ReadFailed() const { return readFailed_; }
  // Parses the rest of the stream, chunk by chunk, as the file's contents.
  bool ParseStream(std::istream& in);
  // Frees the parser and destroys the tree.
  void Discard();

  Node* Document() const { return document_.get(); }

 private:
  static void XMLCALL StartElement(void* userData, const XML_Char* name, const XML_Char** atts);
  static void XMLCALL EndElement(void* userData, const XML_Char* name);
  static void XMLCALL CharacterData(void* userData, const XML_Char* data, int length);
  static void XMLCALL XmlDeclaration(void* userData, const XML_Char* version,
                                     const XML_Char* encoding, int standalone);

  std::unique_ptr<Node> document_;
  std::deque<Node*> stack_;
  bool inElement_;
  bool readFailed_;
  XML_Parser parser_;
};

extern template class ExpatDOMBuilder<XMLDocumentNode>;

// Whether ParseFile would succeed on a file holding these bytes.
bool ReaderAccepts(const std::string& bytes);

}  // namespace vex

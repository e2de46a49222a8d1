#include "prefs/ExpatDOMBuilder.h"

#include <climits>
#include <new>

#include "platform/FileSystem.h"
#include "prefs/WideStreams.h"

namespace vex {
namespace {

constexpr int kChunkBytes = 1024;

}  // namespace

template <typename Node>
ExpatDOMBuilder<Node>::ExpatDOMBuilder()
    : inElement_(false), readFailed_(false), parser_(nullptr) {}

template <typename Node>
ExpatDOMBuilder<Node>::~ExpatDOMBuilder() {
  Discard();
}

template <typename Node>
void ExpatDOMBuilder<Node>::Discard() {
  if (parser_ != nullptr) XML_ParserFree(parser_);
  parser_ = nullptr;
  stack_.clear();
  document_.reset();
  inElement_ = false;
  readFailed_ = false;
}

template <typename Node>
bool ExpatDOMBuilder<Node>::Prepare() {
  Discard();
  parser_ = XML_ParserCreate_MM(/*encoding=*/nullptr, /*memsuite=*/nullptr,
                                /*namespaceSeparator=*/nullptr);
  if (parser_ == nullptr) return false;
  XML_SetUserData(parser_, this);
  try {
    document_.reset(new Node());
    document_->SetAttribute("version", "1.0");
    document_->SetAttribute("encoding", "UTF-8");
    stack_.push_back(document_.get());
  } catch (const std::bad_alloc&) {
    return false;
  }
  XML_SetStartElementHandler(parser_, &ExpatDOMBuilder::StartElement);
  XML_SetEndElementHandler(parser_, &ExpatDOMBuilder::EndElement);
  XML_SetCharacterDataHandler(parser_, &ExpatDOMBuilder::CharacterData);
  XML_SetXmlDeclHandler(parser_, &ExpatDOMBuilder::XmlDeclaration);
  return true;
}

template <typename Node>
bool ExpatDOMBuilder<Node>::ParseFile(const std::string& path) {
  readFailed_ = false;
  VEXifstream file(path, "rb", std::ios::binary);
  // Only a file that is not there reads as the prepared document: one that is there but
  // cannot be opened, sized or read to its end tells nothing of what it holds.
  if (!file.IsOpen()) {
    readFailed_ = FileExists(path);
    return !readFailed_;
  }
  std::istream& in = file.Stream();
  // One seek to the end gives the size and one back the start: every seek of a C runtime
  // file costs system calls and a read of its buffer.
  std::streambuf& buffer = *in.rdbuf();
  const std::streamoff size = buffer.pubseekoff(0, std::ios::end, std::ios::in);
  if (size == 0) return true;
  readFailed_ = size < 0 || buffer.pubseekoff(0, std::ios::beg, std::ios::in) != 0;
  if (readFailed_) return false;
  const bool parsed = ParseStream(in);
  readFailed_ = file.ReadFailed();
  return parsed && !readFailed_;
}

template <typename Node>
bool ExpatDOMBuilder<Node>::ParseStream(std::istream& in) {
  // Without a parser (a failed Prepare) no data may be handed over.
  bool ok = parser_ != nullptr;
  while (ok && in.good()) {
    void* buffer = XML_GetBuffer(parser_, kChunkBytes);
    if (buffer == nullptr) {
      ok = false;
      break;
    }
    in.read(static_cast<char*>(buffer), kChunkBytes);
    int got = static_cast<int>(in.gcount());
    bool final = in.eof() || in.fail();
    ok = XML_ParseBuffer(parser_, got, final) == XML_STATUS_OK;
    XML_GetErrorCode(parser_);
  }
  return ok;
}

template <typename Node>
void XMLCALL ExpatDOMBuilder<Node>::StartElement(void* userData, const XML_Char* name,
                                                 const XML_Char** atts) {
  auto* self = static_cast<ExpatDOMBuilder*>(userData);
  Node* parent = self->stack_.back();
  self->inElement_ = true;
  Node* element = new Node(name);
  parent->AddChild(element);
  self->stack_.push_back(element);
  for (int i = 0; atts[i] != nullptr && atts[i + 1] != nullptr; i += 2) {
    element->SetAttribute(atts[i], atts[i + 1]);
  }
}

template <typename Node>
void XMLCALL ExpatDOMBuilder<Node>::EndElement(void* userData, const XML_Char*) {
  auto* self = static_cast<ExpatDOMBuilder*>(userData);
  self->inElement_ = false;
  // The document node stays at the bottom; Expat only reports end tags it has matched.
  if (self->stack_.size() > 1) self->stack_.pop_back();
}

template <typename Node>
void XMLCALL ExpatDOMBuilder<Node>::CharacterData(void* userData, const XML_Char* data,
                                                  int length) {
  auto* self = static_cast<ExpatDOMBuilder*>(userData);
  if (self->inElement_) {
    self->stack_.back()->AppendText(data, static_cast<std::size_t>(length));
  }
}

template <typename Node>
void XMLCALL ExpatDOMBuilder<Node>::XmlDeclaration(void* userData, const XML_Char* version,
                                                   const XML_Char*, int) {
  auto* self = static_cast<ExpatDOMBuilder*>(userData);
  if (version != nullptr) {
    self->document_->SetAttribute("version", version);
    self->document_->SetAttribute("encoding", "UTF-8");
  }
}

template class ExpatDOMBuilder<XMLDocumentNode>;

bool ReaderAccepts(const std::string& bytes) {
  if (bytes.empty()) return true;  // an empty file reads as an empty document
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return false;
  XML_Parser parser = XML_ParserCreate_MM(/*encoding=*/nullptr, /*memsuite=*/nullptr,
                                          /*namespaceSeparator=*/nullptr);
  if (parser == nullptr) return false;
  bool accepted = XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()),
                            /*isFinal=*/1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  return accepted;
}

}  // namespace vex

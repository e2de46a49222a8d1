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
ExpatDOMBuilder<Node>::ExpatDOMBuilder() : inElement(false), readFailed(false), parser(nullptr) {}

template <typename Node>
ExpatDOMBuilder<Node>::~ExpatDOMBuilder() {
  Discard();
}

template <typename Node>
void ExpatDOMBuilder<Node>::Discard() {
  if (parser != nullptr) XML_ParserFree(parser);
  parser = nullptr;
  stack.clear();
  document.reset();
  inElement = false;
  readFailed = false;
}

template <typename Node>
bool ExpatDOMBuilder<Node>::Prepare() {
  Discard();
  parser = XML_ParserCreate_MM(/*encoding=*/nullptr, /*memsuite=*/nullptr,
                               /*namespaceSeparator=*/nullptr);
  if (parser == nullptr) return false;
  XML_SetUserData(parser, this);
  try {
    document.reset(new Node());
    document->SetAttribute("version", "1.0");
    document->SetAttribute("encoding", "UTF-8");
    stack.push_back(document.get());
  } catch (const std::bad_alloc&) {
    return false;
  }
  XML_SetStartElementHandler(parser, &ExpatDOMBuilder::StartElement);
  XML_SetEndElementHandler(parser, &ExpatDOMBuilder::EndElement);
  XML_SetCharacterDataHandler(parser, &ExpatDOMBuilder::CharacterData);
  XML_SetXmlDeclHandler(parser, &ExpatDOMBuilder::XmlDeclaration);
  return true;
}

template <typename Node>
bool ExpatDOMBuilder<Node>::ParseFile(const std::string& path) {
  readFailed = false;
  VEXifstream file(path, "rb", std::ios::binary);
  // Only a file that is not there reads as the prepared document: one that is there but
  // cannot be opened, sized or read to its end tells nothing of what it holds.
  if (!file.IsOpen()) {
    readFailed = FileExists(path);
    return !readFailed;
  }
  std::istream& in = file.Stream();
  // One seek to the end gives the size and one back the start: every seek of a C runtime
  // file costs system calls and a read of its buffer.
  std::streambuf& buffer = *in.rdbuf();
  const std::streamoff size = buffer.pubseekoff(0, std::ios::end, std::ios::in);
  if (size == 0) return true;
  readFailed = size < 0 || buffer.pubseekoff(0, std::ios::beg, std::ios::in) != 0;
  if (readFailed) return false;
  const bool parsed = ParseStream(in);
  readFailed = file.ReadFailed();
  return parsed && !readFailed;
}

template <typename Node>
bool ExpatDOMBuilder<Node>::ParseStream(std::istream& in) {
  // Without a parser (a failed Prepare) no data may be handed over.
  bool ok = parser != nullptr;
  while (ok && in.good()) {
    void* buffer = XML_GetBuffer(parser, kChunkBytes);
    if (buffer == nullptr) {
      ok = false;
      break;
    }
    in.read(static_cast<char*>(buffer), kChunkBytes);
    int got = static_cast<int>(in.gcount());
    bool final = in.eof() || in.fail();
    ok = XML_ParseBuffer(parser, got, final) == XML_STATUS_OK;
    XML_GetErrorCode(parser);
  }
  return ok;
}

template <typename Node>
void XMLCALL ExpatDOMBuilder<Node>::StartElement(void* userData, const XML_Char* name,
                                                 const XML_Char** atts) {
  auto* self = static_cast<ExpatDOMBuilder*>(userData);
  Node* parent = self->stack.back();
  self->inElement = true;
  Node* element = new Node(name);
  parent->AddChild(element);
  self->stack.push_back(element);
  for (int i = 0; atts[i] != nullptr && atts[i + 1] != nullptr; i += 2) {
    element->SetAttribute(atts[i], atts[i + 1]);
  }
}

template <typename Node>
void XMLCALL ExpatDOMBuilder<Node>::EndElement(void* userData, const XML_Char*) {
  auto* self = static_cast<ExpatDOMBuilder*>(userData);
  self->inElement = false;
  // The document node stays at the bottom; Expat only reports end tags it has matched.
  if (self->stack.size() > 1) self->stack.pop_back();
}

template <typename Node>
void XMLCALL ExpatDOMBuilder<Node>::CharacterData(void* userData, const XML_Char* data,
                                                  int length) {
  auto* self = static_cast<ExpatDOMBuilder*>(userData);
  if (self->inElement) {
    self->stack.back()->AppendText(data, static_cast<std::size_t>(length));
  }
}

template <typename Node>
void XMLCALL ExpatDOMBuilder<Node>::XmlDeclaration(void* userData, const XML_Char* version,
                                                   const XML_Char*, int) {
  auto* self = static_cast<ExpatDOMBuilder*>(userData);
  if (version != nullptr) {
    self->document->SetAttribute("version", version);
    self->document->SetAttribute("encoding", "UTF-8");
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

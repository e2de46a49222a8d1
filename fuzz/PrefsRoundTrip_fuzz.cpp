// The preference reader and writer: whatever tree the reader makes of the bytes, the text the
// writer makes of it reads back to the same tree, and writing that tree gives the same bytes;
// or, where the writer cannot give such a text, saving refuses to replace the file.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "FuzzCheck.h"
#include "prefs/ExpatDOMBuilder.h"
#include "prefs/PrefsWriter.h"
#include "prefs/XMLDocumentNode.h"
#include "prefs/XMLWriter.h"
#include "support/TestSupport.h"

namespace {

using Builder = vex::ExpatDOMBuilder<vex::XMLDocumentNode>;

bool Parse(Builder& builder, const std::string& bytes) {
  std::istringstream in(bytes);
  return builder.Prepare() && builder.ParseStream(in);
}

std::string Write(const vex::XMLDocumentNode* document) {
  std::ostringstream out;
  vex::WriteNode(out, document);
  return out.str();
}

// Node by node without recursion. The writer puts a line end after the start tag of an
// element that has children and no text, and the reader takes that line end as its text:
// the one difference a first round may make.
bool SameTree(const vex::XMLDocumentNode* read, const vex::XMLDocumentNode* reread) {
  std::vector<std::pair<const vex::XMLDocumentNode*, const vex::XMLDocumentNode*>> pending{
      {read, reread}};
  while (!pending.empty()) {
    auto [a, b] = pending.back();
    pending.pop_back();
    if (a->IsDocument() != b->IsDocument() || a->GetName() != b->GetName() ||
        a->GetVersion() != b->GetVersion() || a->GetAttributes() != b->GetAttributes()) {
      return false;
    }
    std::vector<vex::XMLDocumentNode*> childrenA = a->GetChildren();
    std::vector<vex::XMLDocumentNode*> childrenB = b->GetChildren();
    bool layoutLineEnd =
        !a->IsDocument() && a->GetText().empty() && !childrenA.empty() && b->GetText() == "\n";
    if (a->GetText() != b->GetText() && !layoutLineEnd) return false;
    if (childrenA.size() != childrenB.size()) return false;
    for (std::size_t i = 0; i < childrenA.size(); ++i)
      pending.emplace_back(childrenA[i], childrenB[i]);
  }
  return true;
}

// A text its own reader would reject may not replace a file that loads: a document loaded
// from the file refuses to save it, and the file keeps its bytes.
bool SaveRefuses(const std::string& bytes, const std::string& rootName) {
  static testsupport::TempFolder folder;
  static const std::string path = folder.File("NovraUpdaterPrefs.dat");
  testsupport::WriteFileBytes(path, bytes);
  bool saved;
  {
    vex::PrefsWriter document(path, rootName);
    saved = document.Save();
  }
  return !saved && testsupport::ReadFileBytes(path) == bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The reader never sees an empty file: loading one leaves the empty document.
  if (size == 0) return 0;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  Builder first;
  if (!Parse(first, bytes)) return 0;
  std::string written = Write(first.Document());

  Builder second;
  if (!Parse(second, written)) {
    FUZZ_CHECK(SaveRefuses(bytes, first.Document()->GetChildren().front()->GetName()));
    return 0;
  }
  FUZZ_CHECK(SameTree(first.Document(), second.Document()));
  FUZZ_CHECK(Write(second.Document()) == written);
  return 0;
}

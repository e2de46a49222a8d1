// The preference reader and writer: whatever tree the reader makes of the bytes, the text the
// writer makes of it reads back to the same tree, and writing that tree gives the same bytes.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "FuzzCheck.h"
#include "prefs/ExpatDOMBuilder.h"
#include "prefs/XMLDocumentNode.h"
#include "prefs/XMLWriter.h"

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
    bool layoutLineEnd = !a->IsDocument() && a->GetText().empty() && !childrenA.empty() &&
                         b->GetText() == "\n";
    if (a->GetText() != b->GetText() && !layoutLineEnd) return false;
    if (childrenA.size() != childrenB.size()) return false;
    for (std::size_t i = 0; i < childrenA.size(); ++i) pending.emplace_back(childrenA[i], childrenB[i]);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The reader never sees an empty file: loading one leaves the empty document.
  if (size == 0) return 0;
  Builder first;
  if (!Parse(first, std::string(reinterpret_cast<const char*>(data), size))) return 0;
  std::string written = Write(first.Document());

  Builder second;
  FUZZ_CHECK(Parse(second, written));
  FUZZ_CHECK(SameTree(first.Document(), second.Document()));
  FUZZ_CHECK(Write(second.Document()) == written);
  return 0;
}

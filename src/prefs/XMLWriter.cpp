/*
 * Writes a node tree to an output stream as XML text. WriteNode walks the tree depth first with a
 * stack of its own, calling WriteOpening on the way down and WriteClosing on the way up, while
 * element text and attribute values pass through EscapeText. Line ends come from WriteOpening,
 * after the declaration or a start tag that children follow directly, and from WriteNode, after
 * each finished child.
 */
#include "prefs/XMLWriter.h"

#include <vector>

namespace vex {
namespace {

void EndLine(std::ostream& out) {
  out.put('\n');
  out.flush();
}

std::string Escaped(const std::string& text, EscapeContext context) {
  return EscapeText(text.begin(), text.end(), context);
}

}  // namespace

std::string EscapeText(std::string::const_iterator first, std::string::const_iterator last,
                       EscapeContext context) {
  const bool attribute = context == EscapeContext::AttributeValue;
  std::string out;
  out.reserve(static_cast<std::size_t>(last - first));
  // A single pass, so the ampersand of a reference just written is not escaped again. The reserved
  // size is only a lower bound: a less-than sign grows from one byte to four.
  for (; first != last; ++first) {
    switch (*first) {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\r':
        out += "&#13;";
        break;
      case '\t':
        out += attribute ? "&#9;" : "\t";
        break;
      case '\n':
        out += attribute ? "&#10;" : "\n";
        break;
      default:
        out += *first;
    }
  }
  return out;
}

namespace {

// The start of a node: the declaration, or the start tag with its text, or the line end
// that the children of an element without text begin with.
void WriteOpening(std::ostream& out, const XMLDocumentNode* node) {
  if (node->IsDocument()) {
    out << "<?xml version=\"" << node->GetVersion() << "\" ";
    for (const auto& attribute : node->GetAttributes()) {
      out << attribute.first << "=\"" << Escaped(attribute.second, EscapeContext::AttributeValue)
          << "\" ";
    }
    out << "?>";
    EndLine(out);
    return;
  }
  out << '<' << node->GetName();
  for (const auto& attribute : node->GetAttributes()) {
    out << ' ' << attribute.first << "=\""
        << Escaped(attribute.second, EscapeContext::AttributeValue) << '"';
  }
  out << '>';
  std::string text = node->GetText();
  // Text and a first child share a line, as a line end between them would add to the text. With
  // neither, the end tag follows the start tag at once.
  if (!text.empty()) {
    out << Escaped(text, EscapeContext::Text);
  } else if (!node->GetChildren().empty()) {
    EndLine(out);
  }
}

void WriteClosing(std::ostream& out, const XMLDocumentNode* node) {
  if (!node->IsDocument()) out << "</" << node->GetName() << '>';
}

}  // namespace

// Without recursion, so that a tree of any depth is written with a small stack; each child
// is followed by a line end.
std::ostream& WriteNode(std::ostream& out, const XMLDocumentNode* node) {
  if (node == nullptr) return out;
  struct Open {
    const XMLDocumentNode* node;
    std::vector<XMLDocumentNode*> children;
    std::size_t next;
  };
  WriteOpening(out, node);
  std::vector<Open> open;
  open.push_back({node, node->GetChildren(), 0});
  while (!open.empty()) {
    // This reference points into the vector, so the push and the pop below end its use: next is
    // advanced before the one, and the closing tag is written before the other.
    Open& top = open.back();
    if (top.next < top.children.size()) {
      const XMLDocumentNode* child = top.children[top.next++];
      if (child == nullptr) continue;
      WriteOpening(out, child);
      open.push_back({child, child->GetChildren(), 0});
      continue;
    }
    WriteClosing(out, top.node);
    open.pop_back();
    // The starting node is popped last and gets no line end here. Element a with an empty child b
    // gives three lines: a's start tag, b's two tags, a's end tag.
    if (!open.empty()) EndLine(out);
  }
  return out;
}

}  // namespace vex

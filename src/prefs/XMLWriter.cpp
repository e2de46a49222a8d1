#include "prefs/XMLWriter.h"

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

std::ostream& WriteNode(std::ostream& out, const XMLDocumentNode* node) {
  if (node == nullptr) return out;
  if (node->IsDocument()) {
    out << "<?xml version=\"" << node->GetVersion() << "\" ";
    for (const auto& attribute : node->GetAttributes()) {
      out << attribute.first << "=\"" << Escaped(attribute.second, EscapeContext::AttributeValue)
          << "\" ";
    }
    out << "?>";
    EndLine(out);
    for (const XMLDocumentNode* child : node->GetChildren()) {
      WriteNode(out, child);
      EndLine(out);
    }
    return out;
  }
  std::string name = node->GetName();
  out << '<' << name;
  for (const auto& attribute : node->GetAttributes()) {
    out << ' ' << attribute.first << "=\""
        << Escaped(attribute.second, EscapeContext::AttributeValue) << '"';
  }
  out << '>';
  std::string text = node->GetText();
  std::vector<XMLDocumentNode*> children = node->GetChildren();
  if (!text.empty()) {
    out << Escaped(text, EscapeContext::Text);
  } else if (!children.empty()) {
    EndLine(out);
  }
  for (const XMLDocumentNode* child : children) {
    WriteNode(out, child);
    EndLine(out);
  }
  out << "</" << name << '>';
  return out;
}

}  // namespace vex

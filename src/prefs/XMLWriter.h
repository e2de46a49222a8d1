// Serialises an element tree as the text of a preference file: no indentation, one
// element per line, LF line ends. Other programs read these files byte for byte.
#pragma once

#include <ostream>
#include <string>

#include "prefs/XMLDocumentNode.h"

namespace vex {

std::ostream& WriteNode(std::ostream& out, const XMLDocumentNode* node);

// Where an escaped text goes: a reader normalises line ends in element text, and also
// turns tabs and line ends into blanks in attribute values.
enum class EscapeContext { Text, AttributeValue };

// Replaces the five characters that XML gives a meaning, and writes the white space that a
// reader would change in that context as character references; every other byte is kept.
std::string EscapeText(std::string::const_iterator first, std::string::const_iterator last,
                       EscapeContext context = EscapeContext::Text);

}  // namespace vex

// Serialises an element tree as the text of a preference file: no indentation, one
// element per line, LF line ends. Other programs read these files byte for byte.
#pragma once

#include <ostream>
#include <string>

#include "prefs/XMLDocumentNode.h"

namespace vex {

std::ostream& WriteNode(std::ostream& out, const XMLDocumentNode* node);

// Replaces the five characters that XML gives a meaning; every other byte is kept.
std::string EscapeText(std::string::const_iterator first, std::string::const_iterator last);

}  // namespace vex

// Message digests and their text forms, from the system's own implementations.
#pragma once

#include <string>

namespace platform {

// The 16-byte MD5 digest (RFC 1321) of the bytes, or empty when the system cannot compute it.
std::string Md5Digest(const std::string& bytes);

// Base64 (RFC 4648, standard alphabet, "=" padding, no line breaks) of the bytes.
std::string Base64Encode(const std::string& bytes);

}  // namespace platform

#include "prefs/ConvertValue.h"

#include <cstdint>
#include <locale>
#include <mutex>
#include <sstream>

#include "platform/NoDestructor.h"

namespace vex {
namespace {

// One stream for the process, set to the classic locale and emptied for each conversion:
// building a stream and its locale costs more than the conversion itself. It is made on first
// use and never destroyed, and it is no thread-local object: MinGW's emulated thread-local
// storage frees a thread's objects before their destructors run, so a thread-local stream was
// destroyed in freed heap as its thread ended.
struct ConversionStream {
  ConversionStream() { stream.imbue(std::locale::classic()); }
  std::mutex mutex;
  std::stringstream stream;
};

ConversionStream& SharedStream() {
  static platform::NoDestructor<ConversionStream> shared;
  return *shared;
}

template <typename Source, typename Target>
bool StreamConvert(const Source& source, Target& target) {
  ConversionStream& shared = SharedStream();
  std::lock_guard<std::mutex> hold(shared.mutex);
  std::stringstream& stream = shared.stream;
  stream.str(std::string());
  stream.clear();
  stream << source;
  if (stream.fail()) return false;
  stream >> target;
  if (stream.fail()) return false;
  stream.get();
  return stream.eof();
}

// Reads a text of decimal digits, after a minus sign where one is allowed, and nothing
// else; the magnitude stops growing once it is past every 32-bit value.
bool ReadPlainDecimal(const std::string& text, bool minusAllowed, bool& negative,
                      uint64_t& magnitude) {
  constexpr uint64_t kPastAny32Bits = uint64_t{1} << 40;
  negative = minusAllowed && !text.empty() && text[0] == '-';
  std::size_t i = negative ? 1 : 0;
  if (i == text.size()) return false;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    if (value < kPastAny32Bits) value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  magnitude = value;
  return true;
}

}  // namespace

bool ConvertValue(bool source, std::string& target) { return StreamConvert(source, target); }
bool ConvertValue(int source, std::string& target) { return StreamConvert(source, target); }

bool ConvertValue(unsigned long source, std::string& target) {
  // Every reader takes 32 bits; a wider value would be written and then fail to read.
  const uint64_t value = source;
  if (value > UINT32_MAX) return false;
  return StreamConvert(source, target);
}

// The library writes numbers as plain decimal texts, so those are read without the stream;
// any other text goes through it, which keeps what is accepted and refused as it was.
bool ConvertValue(const std::string& source, bool& target) {
  bool negative = false;
  uint64_t magnitude = 0;
  if (!ReadPlainDecimal(source, /*minusAllowed=*/false, negative, magnitude)) {
    return StreamConvert(source, target);
  }
  if (magnitude > 1) return false;
  target = magnitude == 1;
  return true;
}

bool ConvertValue(const std::string& source, int& target) {
  bool negative = false;
  uint64_t magnitude = 0;
  if (!ReadPlainDecimal(source, /*minusAllowed=*/true, negative, magnitude)) {
    return StreamConvert(source, target);
  }
  if (magnitude > (negative ? uint64_t{2147483648} : uint64_t{2147483647})) return false;
  int64_t value = static_cast<int64_t>(magnitude);
  target = static_cast<int>(negative ? -value : value);
  return true;
}

bool ConvertValue(const std::string& source, unsigned long& target) {
  bool negative = false;
  uint64_t magnitude = 0;
  if (ReadPlainDecimal(source, /*minusAllowed=*/false, negative, magnitude)) {
    if (magnitude > UINT32_MAX) return false;
    target = static_cast<unsigned long>(magnitude);
    return true;
  }
  unsigned int value = 0;
  bool ok = StreamConvert(source, value);
  target = value;
  return ok;
}

bool HasBlank(const std::string& text) {
  for (char c : text) {
    if (c == ' ' || (c >= '\t' && c <= '\r')) return true;
  }
  return false;
}

bool ConvertValue(const std::string& source, std::string& target) {
  // A word without white space reads back as itself; tag names take this path on every
  // lookup, so the stream is spared for them.
  if (!source.empty() && !HasBlank(source)) {
    target = source;
    return true;
  }
  return StreamConvert(source, target);
}

bool IsStorableText(const std::string& text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t size = text.size();
  for (std::size_t i = 0; i < size;) {
    unsigned char lead = bytes[i];
    uint32_t code;
    std::size_t length;
    uint32_t minimum;
    if (lead < 0x80) {
      code = lead;
      length = 1;
      minimum = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      code = lead & 0x1F;
      length = 2;
      minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      code = lead & 0x0F;
      length = 3;
      minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      code = lead & 0x07;
      length = 4;
      minimum = 0x10000;
    } else {
      return false;
    }
    if (size - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
      code = code << 6 | (bytes[i + k] & 0x3F);
    }
    if (code < minimum) return false;  // an overlong form
    bool allowed = code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
                   (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
    if (!allowed) return false;
    i += length;
  }
  return true;
}

}  // namespace vex

// UTF-8 and UTF-16 conversions of the stand-in, made to match what MultiByteToWideChar and
// WideCharToMultiByte do with flags 0: every malformed sequence becomes one U+FFFD.
#include "platform/Text.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Decodes one scalar value at text[i], advancing i past it, or past the longest
// malformed prefix, which decodes as U+FFFD.
char32_t DecodeUtf8(const std::string& text, std::size_t& i) {
  unsigned char lead = static_cast<unsigned char>(text[i++]);
  if (lead < 0x80) return lead;
  int trailing;
  char32_t code;
  char32_t lowest;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1, code = lead & 0x1F, lowest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailing = 2, code = lead & 0x0F, lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailing = 3, code = lead & 0x07, lowest = 0x10000;
  } else {
    return kReplacement;
  }
  for (int k = 0; k < trailing; ++k) {
    if (i >= text.size()) return kReplacement;
    unsigned char next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return kReplacement;
    char32_t candidate = (code << 6) | (next & 0x3F);
    // Reject overlong forms, surrogates and values past U+10FFFF as early as they show.
    if (k == 0) {
      if ((lead == 0xE0 && next < 0xA0) || (lead == 0xED && next > 0x9F) ||
          (lead == 0xF0 && next < 0x90) || (lead == 0xF4 && next > 0x8F)) {
        return kReplacement;
      }
    }
    code = candidate;
    ++i;
  }
  return code >= lowest ? code : kReplacement;
}

// No sequence gives more UTF-16 units than it has bytes, so the result is written into room
// made once; ASCII, most of every text, is copied unit by unit without a decode.
WideString Convert(const std::string& text) {
  WideString wide(text.size(), u'\0');
  char16_t* out = wide.data();
  for (std::size_t i = 0; i < text.size();) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      *out++ = byte;
      ++i;
      continue;
    }
    char32_t code = DecodeUtf8(text, i);
    if (code >= 0x10000) {
      code -= 0x10000;
      *out++ = static_cast<char16_t>(0xD800 + (code >> 10));
      *out++ = static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      *out++ = static_cast<char16_t>(code);
    }
  }
  wide.resize(static_cast<std::size_t>(out - wide.data()));
  return wide;
}

}  // namespace

WideString Utf8ToWide(const std::string& text) { return Convert(text); }

WideString ToWidePath(const std::string& path) { return Convert(path); }

std::string WideToUtf8(const WideString& text) {
  std::string narrow;
  for (std::size_t i = 0; i < text.size() && text[i] != u'\0'; ++i) {
    char32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      AppendUtf8(narrow, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(narrow, kReplacement);
    } else {
      AppendUtf8(narrow, unit);
    }
  }
  return narrow;
}

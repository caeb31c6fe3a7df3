// SPDX-License-Identifier: GPL-2.0-or-later
#include "utf_text.h"

namespace {

// Converts between UTF-8 and UTF-16 one code point at a time. Utf16 reads through NextCodePoint,
// and Utf8 joins surrogate pairs and writes through AppendUtf8. Malformed input becomes this
// replacement character and the conversion goes on.
constexpr char32_t kReplacement = 0xFFFD;

// The code point starting at text[*at]; *at moves past it.
char32_t NextCodePoint(const std::string& text, size_t* at) {
  const unsigned char lead = static_cast<unsigned char>(text[(*at)++]);
  if (lead < 0x80) {
    return lead;
  }
  int extra = -1;
  // C0 and C1 could only begin overlong forms, and F5 and up would pass 0x10FFFF.
  if (lead >= 0xC2 && lead < 0xE0) {
    extra = 1;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    extra = 2;
  } else if (lead >= 0xF0 && lead < 0xF5) {
    extra = 3;
  }
  if (extra < 0) {
    return kReplacement;
  }
  char32_t value = lead & (0x3F >> extra);
  for (int i = 0; i < extra; ++i) {
    // The byte that breaks the sequence is not consumed, so it is read next as a new lead.
    if (*at >= text.size() || (static_cast<unsigned char>(text[*at]) & 0xC0) != 0x80) {
      return kReplacement;
    }
    value = value << 6 | (static_cast<unsigned char>(text[(*at)++]) & 0x3F);
  }
  const char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms, values past the Unicode range and surrogates.
  if (value < smallest[extra] || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000)) {
    return kReplacement;
  }
  return value;
}

void AppendUtf8(char32_t value, std::string* out) {
  if (value < 0x80) {
    out->push_back(static_cast<char>(value));
    return;
  }
  const int extra = value < 0x800 ? 1 : value < 0x10000 ? 2 : 3;
  const unsigned char leads[] = {0, 0xC0, 0xE0, 0xF0};
  out->push_back(static_cast<char>(leads[extra] | (value >> (6 * extra))));
  for (int i = extra - 1; i >= 0; --i) {
    out->push_back(static_cast<char>(0x80 | ((value >> (6 * i)) & 0x3F)));
  }
}

}  // namespace

std::u16string Utf16(const std::string& text) {
  std::u16string out;
  for (size_t at = 0; at < text.size();) {
    const char32_t value = NextCodePoint(text, &at);
    if (value >= 0x10000) {
      // U+1F600 leaves 0xF600 after the subtraction and becomes D83D DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(value));
    }
  }
  return out;
}

std::string Utf8(const char16_t* text) {
  std::string out;
  for (; *text != 0; ++text) {
    char32_t value = *text;
    // Looking at text[1] stays within the string: after a nonzero unit it is at worst the
    // terminating zero.
    if (value >= 0xD800 && value < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
      value = 0x10000 + ((value - 0xD800) << 10) + (text[1] - 0xDC00);
      ++text;
    } else if (value >= 0xD800 && value < 0xE000) {
      value = kReplacement;
    }
    AppendUtf8(value, &out);
  }
  return out;
}

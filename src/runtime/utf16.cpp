// SPDX-License-Identifier: GPL-2.0-or-later
#include "runtime/utf16.h"

#include <cstdint>

namespace {

// Converts between UTF-16 and UTF-8 one code point at a time, and measures and copies bounded
// UTF-16 text. Each converter decodes a code point from its input and hands it to the appender of
// the other encoding. Input it rejects goes through the same appender as kReplacement, so bad text
// leaves a mark in the result instead of ending the conversion.
constexpr char32_t kReplacement = 0xFFFD;

// The lead byte carries the length mark and the top bits, each later byte six more bits: U+20AC
// becomes E2 82 AC.
void AppendUtf8(std::string* out, char32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void AppendUtf16(std::u16string* out, char32_t c) {
  if (c < 0x10000) {
    out->push_back(static_cast<char16_t>(c));
  } else {
    // The 20 bits left after the subtraction split into two tens: U+1F600 leaves F600, which gives
    // D83D and DE00.
    c -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

}  // namespace

size_t Utf16Length(const char16_t* text, size_t maxUnits) {
  if (text == nullptr) {
    return 0;
  }
  size_t n = 0;
  // The bound is tested first, so a text without a terminator is not read past maxUnits.
  while (n < maxUnits && text[n] != u'\0') {
    ++n;
  }
  return n;
}

void CopyUtf16(char16_t* field, size_t fieldUnits, const char16_t* text) {
  // Without this return, fieldUnits - 1 below would wrap to the largest size_t.
  if (fieldUnits == 0) {
    return;
  }
  const size_t n = Utf16Length(text, fieldUnits - 1);
  for (size_t i = 0; i < n; ++i) {
    field[i] = text[i];
  }
  field[n] = u'\0';
}

std::string Utf16ToUtf8(const char16_t* text, size_t maxUnits) {
  std::string out;
  const size_t n = Utf16Length(text, maxUnits);
  for (size_t i = 0; i < n; ++i) {
    const char16_t unit = text[i];
    // The test of i + 1 keeps the look-ahead inside the measured text; a high surrogate in last
    // place becomes a replacement.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      const char32_t c = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      AppendUtf8(&out, c);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(&out, kReplacement);
    } else {
      AppendUtf8(&out, unit);
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<uint8_t>(text[i]);
    int extra = 0;
    char32_t c = 0;
    if (lead < 0x80) {
      c = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      c = lead & 0x07;
    } else {
      AppendUtf16(&out, kReplacement);
      ++i;
      continue;
    }
    bool valid = true;
    for (int k = 1; valid && k <= extra; ++k) {
      if (i + k >= text.size() || (static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) {
        valid = false;
      } else {
        c = (c << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
      }
    }
    if (!valid || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      // Only the lead byte is consumed, so the bytes after it are examined afresh: E2 82 41 gives
      // two replacements and then the letter A.
      AppendUtf16(&out, kReplacement);
      ++i;
      continue;
    }
    AppendUtf16(&out, c);
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

// SPDX-License-Identifier: GPL-2.0-or-later
// UTF-16 strings as the host hands them over, bounded and always terminated.
#pragma once

#include <cstddef>
#include <string>

// Units before the terminator, looking at no more than maxUnits units.
size_t Utf16Length(const char16_t* text, size_t maxUnits);

// Copies text with its terminator into a field of fieldUnits units, cutting
// it when it does not fit; the field is always terminated.
void CopyUtf16(char16_t* field, size_t fieldUnits, const char16_t* text);

// UTF-8 form of the zero-terminated text (at most maxUnits units); unpaired
// surrogates become U+FFFD.
std::string Utf16ToUtf8(const char16_t* text, size_t maxUnits);

// UTF-16 form of UTF-8 text; invalid bytes become U+FFFD.
std::u16string Utf8ToUtf16(const std::string& text);

// SPDX-License-Identifier: GPL-2.0-or-later
// Conversions between the command line's UTF-8 and the module's UTF-16.
#pragma once

#include <string>

// Invalid sequences become U+FFFD.
std::u16string Utf16(const std::string& text);
std::string Utf8(const char16_t* text);

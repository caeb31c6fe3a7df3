// SPDX-License-Identifier: GPL-2.0-or-later
// A check of a server's command before librtmp decodes it: the library's
// AMF3 decoder follows lengths and counts past the end of its buffer, and
// its decoder recurses without limit into nested objects.
#pragma once

#include <cstddef>
#include <cstdint>

// Whether data is a sequence of whole AMF0 values with no AMF3 switch in
// them and no object nested deeper than a real answer goes.
bool IsPlainAmf0(const uint8_t* data, size_t size);

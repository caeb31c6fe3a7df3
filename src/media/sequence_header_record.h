// SPDX-License-Identifier: GPL-2.0-or-later
// The H.264 encoder's sequence header record: a 32-bit length at
// kSequenceHeaderLengthOffset, then that many bytes (at most 4096) of the
// complete AVC sequence-header tag body (17 00 00 00 00, then the AVC
// decoder configuration record), which the send queue and the recorder
// both carry unchanged.
#pragma once

#include <cstdint>

inline constexpr int kSequenceHeaderRecordSize = 4368;
inline constexpr int kSequenceHeaderLengthOffset = 268;
inline constexpr int kSequenceHeaderDataOffset = 272;

// The tag body the record holds, its length in *length; null when the
// length is not 1 to 4096 (no header yet, or a damaged record).
const uint8_t* AvcSequenceHeaderBody(const uint8_t* record, int32_t* length);
